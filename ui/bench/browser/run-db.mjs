// Builds the database benchmark page, serves it on loopback, runs it in headless Chromium with its database
// worker and prints the figures. Every wait is bounded; the browser and the server are stopped at the end.
import { spawn, execFileSync } from 'node:child_process';
import { createServer } from 'node:http';
import { mkdtempSync, readFileSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = fileURLToPath(new URL('.', import.meta.url));
const ui = join(here, '..', '..');
const work = mkdtempSync(join(tmpdir(), 'sluice-db-bench-'));
const dist = join(work, 'dist');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

execFileSync('npx', ['vite', 'build', '--logLevel', 'error', '--config', join(here, 'vite.config.ts')], {
  cwd: ui,
  env: { ...process.env, BENCH_OUT: dist },
  stdio: 'inherit',
});

const types = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm' };
const server = createServer((req, res) => {
  const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname)).replace(/^(\.\.[/\\])+/, '');
  const file = join(dist, path);
  if (!file.startsWith(dist) || !existsSync(file)) return res.writeHead(404).end();
  res.writeHead(200, { 'Content-Type': types[extname(file)] ?? 'application/octet-stream' }).end(readFileSync(file));
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const origin = `http://127.0.0.1:${server.address().port}`;

const profile = join(work, 'profile');
const browser = spawn(
  'chromium',
  ['--headless=new', '--no-sandbox', '--no-first-run', `--user-data-dir=${profile}`, '--remote-debugging-port=0', 'about:blank'],
  { stdio: 'ignore' },
);

try {
  let port = null;
  for (let i = 0; i < 100 && !port; i++) {
    await sleep(100);
    try {
      port = readFileSync(join(profile, 'DevToolsActivePort'), 'utf8').split('\n')[0];
    } catch {}
  }
  if (!port) throw new Error('Chromium did not open its debugging port');
  const page = (await (await fetch(`http://127.0.0.1:${port}/json/list`)).json()).find((t) => t.type === 'page');
  const ws = new WebSocket(page.webSocketDebuggerUrl);
  await new Promise((resolve, reject) => ((ws.onopen = resolve), (ws.onerror = reject)));
  let id = 0;
  const pending = new Map();
  ws.onmessage = (m) => {
    const d = JSON.parse(m.data);
    pending.get(d.id)?.(d);
    pending.delete(d.id);
  };
  const send = (method, params = {}) =>
    new Promise((r) => {
      pending.set(++id, r);
      ws.send(JSON.stringify({ id, method, params }));
    });

  async function run(hash, limitMs) {
    await send('Page.navigate', { url: `${origin}/db.html${hash}` });
    const deadline = Date.now() + limitMs;
    while (Date.now() < deadline) {
      await sleep(500);
      const r = await send('Runtime.evaluate', { expression: "document.getElementById('out')?.textContent ?? ''" });
      const text = r.result?.result?.value ?? '';
      if (text.startsWith('{')) {
        const result = JSON.parse(text);
        if (result.error) throw new Error(`${hash}: ${result.error}`);
        return result;
      }
    }
    throw new Error(`${hash}: no result within ${limitMs} ms`);
  }

  // A blank page between the two, so the second open is a fresh start of page and worker.
  const built = await run('#build', 300000);
  await send('Page.navigate', { url: 'about:blank' });
  const opened = [];
  for (let i = 0; i < 3; i++) opened.push(await run(`#open`, 120000).finally(() => send('Page.navigate', { url: 'about:blank' })));
  const med = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  console.log(`database in Chromium (worker), ${opened[0].rows} acquisitions of 6 streams × 600 samples:`);
  console.log(`  image size: ${(opened[0].imageBytes / 1048576).toFixed(1)} MiB`);
  console.log(`  one save (insert + image write), median of 5: ${built.saveMs.toFixed(0)} ms`);
  console.log(`  longest main-thread block during a save, worst of 5: ${built.longestBlockMs.toFixed(1)} ms (aim: 50 ms)`);
  console.log(`  listAcquisitions, no filter, median of 3: ${med(opened.map((o) => o.listMs)).toFixed(0)} ms`);
  console.log(`  open at start-up (page start to database ready), median of 3: ${med(opened.map((o) => o.openMs)).toFixed(0)} ms`);
  ws.close();
} finally {
  browser.kill();
  server.close();
  await sleep(300);
  rmSync(work, { recursive: true, force: true });
}
