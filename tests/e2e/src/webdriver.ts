// A small W3C WebDriver client over fetch, enough to drive the application through WebKitWebDriver.
import { spawn, type ChildProcess } from 'node:child_process';
import { createServer } from 'node:net';

const ELEMENT_KEY = 'element-6066-11e4-a52e-4f735466cecf';
const REQUEST_TIMEOUT_MS = 60_000;

export class WebDriverError extends Error {
  constructor(
    readonly code: string,
    message: string,
  ) {
    super(`${code}: ${message}`);
  }
}

export interface ElementRef {
  [ELEMENT_KEY]: string;
}

export async function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const address = server.address();
      const port = typeof address === 'object' && address ? address.port : 0;
      server.close(() => resolve(port));
    });
  });
}

export function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

/** Polls `probe` until it answers a value other than undefined, or fails after `timeoutMs`. */
export async function waitFor<T>(what: string, probe: () => Promise<T | undefined>, timeoutMs = 10_000): Promise<T> {
  const deadline = Date.now() + timeoutMs;
  let last: unknown;
  while (Date.now() < deadline) {
    try {
      const value = await probe();
      if (value !== undefined) return value;
    } catch (e) {
      last = e;
    }
    await sleep(100);
  }
  throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}${last ? `: ${String(last)}` : ''}`);
}

async function request(base: string, method: string, path: string, body?: unknown): Promise<unknown> {
  const response = await fetch(base + path, {
    method,
    headers: { 'content-type': 'application/json' },
    body: body === undefined ? (method === 'POST' ? '{}' : undefined) : JSON.stringify(body),
    signal: AbortSignal.timeout(REQUEST_TIMEOUT_MS),
  });
  const text = await response.text();
  const parsed = text ? (JSON.parse(text) as { value?: unknown }) : {};
  const value = parsed.value as { error?: string; message?: string } | undefined;
  if (!response.ok || (value && typeof value === 'object' && 'error' in value && value.error)) {
    throw new WebDriverError(value?.error ?? String(response.status), value?.message ?? text);
  }
  return parsed.value;
}

/** What the driver and the application it started wrote to standard error: the last this many characters. */
const ERROR_LOG_KEPT = 1 << 16;

/**
 * One WebKitWebDriver process on a loopback port; the application it starts inherits `env`. Their standard
 * error still goes to ours, and its latest part is kept for the tests to read.
 */
export class Driver {
  private errorLog = '';
  private readonly errorListeners: ((text: string) => void)[] = [];

  private constructor(
    private readonly process: ChildProcess,
    readonly base: string,
  ) {
    process.stderr?.on('data', (chunk: Buffer) => {
      globalThis.process.stderr.write(chunk);
      const text = chunk.toString();
      this.errorLog = (this.errorLog + text).slice(-ERROR_LOG_KEPT);
      for (const listener of this.errorListeners) listener(text);
    });
  }

  /** Hands `listener` everything the driver and the application write to standard error from now on. */
  onStderr(listener: (text: string) => void): void {
    this.errorListeners.push(listener);
  }

  /** The latest part of what the driver and the application wrote to standard error. */
  stderr(): string {
    return this.errorLog;
  }

  static async start(env: NodeJS.ProcessEnv, binary = '/usr/bin/WebKitWebDriver'): Promise<Driver> {
    const port = await freePort();
    const child = spawn(binary, [`--port=${port}`, '--host=127.0.0.1'], { env, stdio: ['ignore', 'inherit', 'pipe'] });
    const driver = new Driver(child, `http://127.0.0.1:${port}`);
    await waitFor('WebKitWebDriver to listen', async () => {
      if (child.exitCode !== null) throw new Error(`WebKitWebDriver exited with ${child.exitCode}`);
      const status = (await request(driver.base, 'GET', '/status')) as { ready?: boolean };
      return status ? true : undefined;
    });
    return driver;
  }

  /** The process id of the driver (the application runs as its child). */
  get pid(): number | undefined {
    return this.process.pid;
  }

  async newSession(binary: string, args: string[]): Promise<Session> {
    const value = (await request(this.base, 'POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } } },
    })) as { sessionId: string };
    return new Session(this.base, value.sessionId);
  }

  async stop(): Promise<void> {
    if (this.process.exitCode !== null) return;
    const exited = new Promise<void>((resolve) => this.process.once('exit', () => resolve()));
    this.process.kill('SIGTERM');
    await Promise.race([exited, sleep(5000)]);
    if (this.process.exitCode === null) this.process.kill('SIGKILL');
  }
}

export class Session {
  constructor(
    private readonly base: string,
    readonly id: string,
  ) {}

  private call(method: string, path: string, body?: unknown): Promise<unknown> {
    return request(this.base, method, `/session/${this.id}${path}`, body);
  }

  /** Runs `body` as a function body in the page and answers its result. */
  execute<T>(body: string, args: unknown[] = []): Promise<T> {
    return this.call('POST', '/execute/sync', { script: body, args }) as Promise<T>;
  }

  /**
   * Runs `body` as an async function body in the page (it may await) and answers what it returns; a thrown
   * value comes back as {thrown}.
   */
  async evaluate<T>(body: string, args: unknown[] = []): Promise<T> {
    const wrapped = `const done = arguments[arguments.length - 1];
      (async (...args) => { ${body} })(...Array.from(arguments).slice(0, -1))
        .then((value) => done({ value }), (e) => done({ thrown: e instanceof Error ? e.message : e }));`;
    const outcome = (await this.call('POST', '/execute/async', { script: wrapped, args })) as {
      value?: T;
      thrown?: unknown;
    };
    if ('thrown' in outcome) throw new Error(`page threw: ${JSON.stringify(outcome.thrown)}`);
    return outcome.value as T;
  }

  /** Like evaluate, but answers the rejection of the returned promise instead of throwing it. */
  async settle(body: string, args: unknown[] = []): Promise<{ value?: unknown; thrown?: unknown }> {
    const wrapped = `const done = arguments[arguments.length - 1];
      (async (...args) => { ${body} })(...Array.from(arguments).slice(0, -1))
        .then((value) => done({ value }), (e) => done({ thrown: e }));`;
    return (await this.call('POST', '/execute/async', { script: wrapped, args })) as { value?: unknown; thrown?: unknown };
  }

  setScriptTimeout(ms: number): Promise<unknown> {
    return this.call('POST', '/timeouts', { script: ms });
  }

  navigate(url: string): Promise<unknown> {
    return this.call('POST', '/url', { url });
  }

  refresh(): Promise<unknown> {
    return this.call('POST', '/refresh');
  }

  title(): Promise<string> {
    return this.call('GET', '/title') as Promise<string>;
  }

  url(): Promise<string> {
    return this.call('GET', '/url') as Promise<string>;
  }

  windowHandles(): Promise<string[]> {
    return this.call('GET', '/window/handles') as Promise<string[]>;
  }

  windowRect(): Promise<{ x: number; y: number; width: number; height: number }> {
    return this.call('GET', '/window/rect') as Promise<{ x: number; y: number; width: number; height: number }>;
  }

  async find(css: string): Promise<ElementRef> {
    return (await this.call('POST', '/element', { using: 'css selector', value: css })) as ElementRef;
  }

  /** Every element matching an XPath expression, in document order (none is no error). */
  async findAllXPath(xpath: string): Promise<ElementRef[]> {
    return (await this.call('POST', '/elements', { using: 'xpath', value: xpath })) as ElementRef[];
  }

  /** Types `text` into `element` as key presses. */
  type(element: ElementRef, text: string): Promise<unknown> {
    return this.call('POST', `/element/${element[ELEMENT_KEY]}/value`, { text });
  }

  enabled(element: ElementRef): Promise<boolean> {
    return this.call('GET', `/element/${element[ELEMENT_KEY]}/enabled`) as Promise<boolean>;
  }

  /** The window as a PNG, base64-encoded. */
  screenshot(): Promise<string> {
    return this.call('GET', '/screenshot') as Promise<string>;
  }

  click(element: ElementRef): Promise<unknown> {
    return this.call('POST', `/element/${element[ELEMENT_KEY]}/click`);
  }

  /** A click on `element` while `key` (a WebDriver key code such as "\uE009" for Control) is held. */
  async clickWithKey(element: ElementRef, key: string): Promise<void> {
    await this.call('POST', '/actions', {
      actions: [
        { type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: key }, { type: 'pause', duration: 0 }, { type: 'pause', duration: 0 }, { type: 'keyUp', value: key }] },
        {
          type: 'pointer',
          id: 'mouse',
          parameters: { pointerType: 'mouse' },
          actions: [
            { type: 'pointerMove', origin: element, x: 0, y: 0 },
            { type: 'pointerDown', button: 0 },
            { type: 'pointerUp', button: 0 },
            { type: 'pause', duration: 0 },
          ],
        },
      ],
    });
    await this.call('DELETE', '/actions');
  }

  /** Sets the window's outer size. */
  setWindowSize(width: number, height: number): Promise<unknown> {
    return this.call('POST', '/window/rect', { width, height });
  }

  /**
   * Performs `actions` of the mouse (pointer moves, presses, releases, in viewport pixels); what is held stays
   * held across calls until released.
   */
  mouse(actions: object[]): Promise<unknown> {
    return this.call('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }] });
  }

  /** Ends the session; WebKitWebDriver closes the application's window, which ends the application. */
  close(): Promise<unknown> {
    return request(this.base, 'DELETE', `/session/${this.id}`);
  }
}
