// The real application under Xvfb, started and driven by WebKitWebDriver.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { App, Sandbox } from '../src/app.js';
import { EchoWebSocketServer, RecordingHttpServer } from '../src/servers.js';
import { sleep, waitFor } from '../src/webdriver.js';

const CONTROL = '\uE009';
// Set by the stage when it runs inside a network namespace of its own with this address on lo: a non-loopback
// address, so the page's ws:// connection to it is one to "the local network".
const LAN_ADDRESS = process.env.E2E_LAN_ADDRESS;

describe('the application window and its page', () => {
  const sandbox = new Sandbox();
  let app: App;
  let foreign: RecordingHttpServer;

  // The download folder comes from the XDG user directories of the test's own configuration folder.
  const downloads = join(sandbox.dir, 'downloads');

  before(async () => {
    foreign = await RecordingHttpServer.start();
    writeFileSync(join(sandbox.dir, 'config', 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="${downloads}"\n`);
    app = await App.start(sandbox, { SLUICE_GEOLOCATION_STUB: '46.52,6.63,12' });
  });
  after(async () => {
    await app?.stop();
    await foreign?.close();
    sandbox.remove();
  });

  it('opens one window "Sluice" of 1200 x 800', async () => {
    assert.equal(await app.session.title(), 'Sluice');
    assert.equal((await app.session.windowHandles()).length, 1);
    const inner = await app.session.execute<[number, number]>('return [window.innerWidth, window.innerHeight];');
    assert.deepEqual(inner, [1200, 800]);
    const size = await app.invoke('plugin:window|inner_size');
    assert.deepEqual(size, { value: { width: 1200, height: 800 } });
    assert.deepEqual(await app.invoke('plugin:window|title'), { value: 'Sluice' });
  });

  it('serves the page from sluice://localhost/, a secure context that is not https', async () => {
    const origin = await app.session.execute<{ protocol: string; https: boolean; host: string }>(
      "return { protocol: location.protocol, https: location.protocol === 'https:', host: location.host };",
    );
    assert.deepEqual(origin, { protocol: 'sluice:', https: false, host: 'localhost' });
  });

  it('defines the bridge before the page\'s first script', async () => {
    const bridgeAtFirstScript = await app.session.execute<boolean>(
      "return performance.getEntriesByName('sluice:first-script')[0].detail.bridge;",
    );
    assert.equal(bridgeAtFirstScript, true);
  });

  it('answers ping through the real bridge and fails unknown and ill-typed calls with their texts', async () => {
    assert.deepEqual(await app.invoke('ping', { msg: 'sluice' }), { value: 'pong: sluice' });
    assert.deepEqual(await app.invoke('nope', {}), { error: 'Command nope not found' });
    assert.deepEqual(await app.invoke('ping', {}), {
      error: 'invalid args `msg` for command `ping`: command ping missing required key msg',
    });
    assert.deepEqual(await app.invoke('ping', { msg: 5 }), {
      error: 'invalid args `msg` for command `ping`: invalid type: integer `5`, expected a string',
    });
    assert.deepEqual(await app.invoke('plugin:fs|read_file', { path: '/etc/passwd' }), {
      error: 'Command plugin:fs|read_file not allowed by ACL',
    });
    assert.deepEqual(await app.invoke('plugin:app|version'), { value: '0.13.0' });
    // A rejected call leaves nothing behind: the next one works.
    assert.deepEqual(await app.invoke('ping', { msg: 'again' }), { value: 'pong: again' });
  });

  it('answers many concurrent calls, each with its own answer', async () => {
    const answers = await app.session.evaluate<string[]>(
      "return Promise.all(Array.from({ length: 200 }, (_, i) => window.__SLUICE_INTERNALS__.invoke('ping', { msg: String(i) })));",
    );
    assert.deepEqual(answers, Array.from({ length: 200 }, (_, i) => `pong: ${i}`));
  });

  it('refuses calls that do not come through the bridge script', async () => {
    const outcome = await app.session.settle(
      "return await window.webkit.messageHandlers.sluice.postMessage(JSON.stringify({ cmd: 'plugin:process|exit', args: { code: 3 } }));",
    );
    assert.equal(typeof outcome.value, 'string');
    assert.deepEqual(JSON.parse(outcome.value as string), [false, "call refused: it does not come from the application's page"]);
    assert.deepEqual(await app.invoke('ping', { msg: 'still here' }), { value: 'pong: still here' });
  });

  it('delivers events in emit order with their payload as data', async () => {
    const hostile = 'GLO "x" </script><img src=x onerror=alert(1)> \\ \u2028 ${1}`';
    const received = await app.session.evaluate<unknown[]>(
      `const got = [];
       const unlisten = await window.__SLUICE_INTERNALS__.listen('test://event', (e) => got.push([e.event, e.payload]));
       for (let i = 0; i < 50; i++) {
         await window.__SLUICE_INTERNALS__.invoke('plugin:event|emit', { event: 'test://event', payload: { i, name: args[0] } });
       }
       const deadline = Date.now() + 10000;
       while (got.length < 50 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 20));
       unlisten();
       await window.__SLUICE_INTERNALS__.invoke('plugin:event|emit', { event: 'test://event', payload: { i: 'after unlisten' } });
       await new Promise((r) => setTimeout(r, 300));
       return got;`,
      [hostile],
    );
    assert.equal(received.length, 50);
    received.forEach((entry, i) => assert.deepEqual(entry, ['test://event', { i, name: hostile }]));
  });

  it('answers a route after a reload with the page', async () => {
    await app.session.navigate('sluice://localhost/settings');
    await app.session.refresh();
    await app.pageReady();
    assert.equal(await app.session.execute('return location.pathname;'), '/settings');
    assert.deepEqual(await app.invoke('ping', { msg: 'settings' }), { value: 'pong: settings' });
    await app.session.navigate('sluice://localhost/index.html');
    await app.pageReady();
  });

  it('stores a write in IndexedDB after a page that held the same database open was left', async () => {
    // The page left behind is in the middle of a read, as the database worker is while it loads the archive:
    // its transaction stays open as long as the page runs.
    await app.session.evaluate(
      `const open = indexedDB.open('left-page', 1);
       open.onupgradeneeded = () => open.result.createObjectStore('s');
       const db = await new Promise((resolve, reject) => { open.onsuccess = () => resolve(open.result); open.onerror = () => reject(String(open.error)); });
       const store = db.transaction('s').objectStore('s');
       const readOn = () => { store.get('k').onsuccess = readOn; };
       readOn();`,
    );
    await app.session.navigate('sluice://localhost/settings');
    await app.pageReady();
    const outcome = await app.session.evaluate<string>(
      `const open = indexedDB.open('left-page', 1);
       const db = await new Promise((resolve, reject) => { open.onsuccess = () => resolve(open.result); open.onerror = () => reject(String(open.error)); });
       const tx = db.transaction('s', 'readwrite', { durability: 'strict' });
       tx.objectStore('s').put(new Blob([new Uint8Array(4096)]), 'k');
       return await Promise.race([
         new Promise((resolve) => { tx.oncomplete = () => resolve('stored'); tx.onabort = () => resolve('aborted: ' + tx.error); }),
         new Promise((resolve) => setTimeout(() => resolve('still waiting after 10 s'), 10000)),
       ]);`,
    );
    assert.equal(outcome, 'stored');
    await app.session.navigate('sluice://localhost/index.html');
    await app.pageReady();
  });

  it('saves a download of the page in the download folder, under its own name only, never replacing a file', async () => {
    const download = (name: string, text: string) =>
      app.session.evaluate(
        `const a = document.createElement('a');
         a.href = URL.createObjectURL(new Blob([args[1]], { type: 'application/octet-stream' }));
         a.download = args[0];
         document.body.appendChild(a); a.click(); a.remove();`,
        [name, text],
      );
    await download('Val Ferret.xlsx', 'first');
    await waitFor('the first download', async () => (existsSync(join(downloads, 'Val Ferret.xlsx')) ? true : undefined), 15000);
    await download('Val Ferret.xlsx', 'second');
    await waitFor('the second download', async () => (existsSync(join(downloads, 'Val Ferret (1).xlsx')) ? true : undefined), 15000);
    await download('../escape.txt', 'third');
    await waitFor('the third download', async () => (existsSync(join(downloads, 'escape.txt')) ? true : undefined), 15000);
    assert.equal(readFileSync(join(downloads, 'Val Ferret.xlsx'), 'utf8'), 'first');
    assert.equal(readFileSync(join(downloads, 'Val Ferret (1).xlsx'), 'utf8'), 'second');
    assert.equal(existsSync(join(sandbox.dir, 'escape.txt')), false);
  });

  it('opens a WebSocket from the page to a loopback server', async () => {
    const server = await EchoWebSocketServer.start('127.0.0.1');
    try {
      const echoed = await app.session.evaluate<string>(
        `return await new Promise((resolve, reject) => {
           const ws = new WebSocket(args[0]);
           const timer = setTimeout(() => reject('no answer in 10 s'), 10000);
           ws.onopen = () => ws.send('hello');
           ws.onmessage = (m) => { clearTimeout(timer); ws.close(); resolve(String(m.data)); };
           ws.onerror = () => { clearTimeout(timer); reject('websocket error'); };
         });`,
        [server.url],
      );
      assert.equal(echoed, 'hello');
      assert.equal(server.connections, 1);
    } finally {
      await server.close();
    }
  });

  it('opens a WebSocket to a local-network address (not loopback)', { skip: LAN_ADDRESS ? false : 'E2E_LAN_ADDRESS not set' }, async () => {
    const server = await EchoWebSocketServer.start(LAN_ADDRESS);
    try {
      const opened = await app.session.evaluate<string>(
        `return await new Promise((resolve, reject) => {
           const ws = new WebSocket(args[0]);
           const timer = setTimeout(() => reject('not open in 10 s'), 10000);
           ws.onopen = () => { clearTimeout(timer); ws.close(); resolve('open'); };
           ws.onerror = () => { clearTimeout(timer); reject('websocket error'); };
         });`,
        [server.url],
      );
      assert.equal(opened, 'open');
      assert.equal(server.connections, 1);
    } finally {
      await server.close();
    }
  });

  it('gives the page positions from the position service', async () => {
    const coords = await app.session.evaluate<[number, number, number]>(
      `return await new Promise((resolve, reject) => navigator.geolocation.getCurrentPosition(
         (p) => resolve([p.coords.latitude, p.coords.longitude, p.coords.accuracy]),
         (e) => reject('geolocation error ' + e.code + ': ' + e.message),
         { timeout: 10000, enableHighAccuracy: true }));`,
    );
    assert.deepEqual(coords, [46.52, 6.63, 12]);
  });

  it('refuses a main-frame navigation and an iframe to a foreign server', async () => {
    const before = sandbox.opened().length;
    const page = await app.session.url();
    assert.match(page, /^sluice:\/\/localhost\//);
    await app.session.execute('location.href = arguments[0];', [`${foreign.origin}/navigation`]);
    await app.session.execute(
      "const f = document.createElement('iframe'); f.id = 'foreign'; f.src = arguments[0]; document.body.appendChild(f);",
      [`${foreign.origin}/frame`],
    );
    await sleep(1500);
    assert.equal(await app.session.url(), page);
    const frameLocation = await app.session.execute<string>(
      "const f = document.getElementById('foreign'); try { return f.contentWindow.location.href; } catch (e) { return 'cross-origin'; }",
    );
    assert.notEqual(frameLocation, `${foreign.origin}/frame`);
    assert.deepEqual(foreign.requests, [], 'the foreign server got no request');
    // Nothing opened outside either: neither came from a click.
    assert.equal(sandbox.opened().length, before);
    await app.session.execute("document.getElementById('foreign').remove();");
    assert.deepEqual(await app.invoke('ping', { msg: 'after' }), { value: 'pong: after' });
  });

  it('hands clicked https links to the system handler, not the web view', async () => {
    const page = await app.session.url();
    await app.session.execute(
      `[['blank', '_blank'], ['plain', ''], ['ctrl', '']].forEach(([id, target], i) => {
         const a = document.createElement('a');
         a.id = id; a.href = 'https://example.org/' + id; a.textContent = id; if (target) a.target = target;
         Object.assign(a.style, { position: 'fixed', left: '20px', top: 20 + i * 60 + 'px', fontSize: '40px', zIndex: '2147483647', background: 'white' });
         document.body.append(a);
       });`,
    );
    await app.session.click(await app.session.find('#blank'));
    await waitFor('the blank link to reach the opener', async () =>
      sandbox.opened().includes('https://example.org/blank') ? true : undefined,
    );
    await app.session.clickWithKey(await app.session.find('#ctrl'), CONTROL);
    await waitFor('the ctrl-clicked link to reach the opener', async () =>
      sandbox.opened().includes('https://example.org/ctrl') ? true : undefined,
    );
    await app.session.click(await app.session.find('#plain'));
    await waitFor('the plain link to reach the opener', async () =>
      sandbox.opened().includes('https://example.org/plain') ? true : undefined,
    );
    assert.equal(await app.session.url(), page);
    assert.equal((await app.session.windowHandles()).length, 1);
    assert.deepEqual(foreign.requests, []);
  });
});

describe('website data across a restart', () => {
  const sandbox = new Sandbox();
  after(() => sandbox.remove());

  it('keeps localStorage and IndexedDB after the application is closed and started again', async () => {
    const first = await App.start(sandbox);
    try {
      await first.session.evaluate(
        `localStorage.setItem('sluice-e2e', 'kept');
         await new Promise((resolve, reject) => {
           const open = indexedDB.open('sluice-e2e', 1);
           open.onupgradeneeded = () => open.result.createObjectStore('kv');
           open.onerror = () => reject(String(open.error));
           open.onsuccess = () => {
             const tx = open.result.transaction('kv', 'readwrite');
             tx.objectStore('kv').put('kept too', 'answer');
             tx.oncomplete = () => { open.result.close(); resolve(); };
             tx.onerror = () => reject(String(tx.error));
           };
         });`,
      );
    } finally {
      await first.stop();
    }

    const second = await App.start(sandbox);
    try {
      const kept = await second.session.evaluate<[string | null, unknown]>(
        `const fromIdb = await new Promise((resolve, reject) => {
           const open = indexedDB.open('sluice-e2e', 1);
           open.onupgradeneeded = () => open.result.createObjectStore('kv');
           open.onerror = () => reject(String(open.error));
           open.onsuccess = () => {
             const get = open.result.transaction('kv').objectStore('kv').get('answer');
             get.onsuccess = () => resolve(get.result ?? null);
             get.onerror = () => reject(String(get.error));
           };
         });
         return [localStorage.getItem('sluice-e2e'), fromIdb];`,
      );
      assert.deepEqual(kept, ['kept', 'kept too']);
    } finally {
      await second.stop();
    }
  });
});

describe('the process service', () => {
  const sandbox = new Sandbox();
  after(() => sandbox.remove());

  it('ends the application when the page asks it to exit', async () => {
    const app = await App.start(sandbox);
    const pids = app.pids();
    assert.equal(pids.length, 1);
    try {
      // Called after the script has returned: the process ends at once and the call's answer never comes.
      await app.session.execute(
        "setTimeout(() => window.__SLUICE_INTERNALS__.invoke('plugin:process|exit', { code: 0 }), 200); return true;",
      );
      await waitFor('the application to exit', async () => {
        const stat = existsSync(`/proc/${pids[0]}/stat`) ? readFileSync(`/proc/${pids[0]}/stat`, 'utf8') : '';
        return stat === '' || stat.includes(') Z ') ? true : undefined;
      });
    } finally {
      await app.driver.stop();
    }
  });
});
