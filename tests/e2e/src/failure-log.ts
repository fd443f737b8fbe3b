// A test reporter that keeps the standard error of every test file with a failed test: what the application, its
// WebKitWebDriver, the BlueZ-compatible service and the test itself wrote there, which the stage's dot and JUnit
// reporters drop. Each such file's text goes to the destination once the run ends, headed by the file's name and
// its failed tests; a file whose tests all passed leaves nothing.

/** The most of one file's standard error that is kept: its latest part. */
const KEPT_CHARS = 1 << 20;

interface FileLog {
  text: string;
  failed: string[];
}

interface ReporterEvent {
  type: string;
  data: { file?: string; message?: string; name?: string; details?: { type?: string } };
}

export default async function* failureLog(source: AsyncIterable<ReporterEvent>): AsyncGenerator<string> {
  const files = new Map<string, FileLog>();
  const of = (file: string) => {
    let log = files.get(file);
    if (!log) files.set(file, (log = { text: '', failed: [] }));
    return log;
  };
  for await (const event of source) {
    const { file } = event.data;
    if (!file) continue;
    if (event.type === 'test:stderr') {
      const log = of(file);
      log.text = (log.text + (event.data.message ?? '')).slice(-KEPT_CHARS);
    } else if (event.type === 'test:fail' && event.data.details?.type !== 'suite') {
      of(file).failed.push(event.data.name ?? '?');
    }
  }
  for (const [file, log] of files) {
    if (log.failed.length === 0) continue;
    yield `=== ${file}: standard error of a run with ${log.failed.length} failed test(s)\n`;
    for (const name of log.failed) yield `=== failed: ${name}\n`;
    yield log.text.endsWith('\n') || log.text === '' ? log.text : `${log.text}\n`;
  }
}
