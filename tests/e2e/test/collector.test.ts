// The web process's JavaScript collector as the application starts it: every collection of the page's heap is
// a full one (a young-generation collection leaves what it promotes until a full one comes, and the collector's
// own timer for those can stop). Told by the collector's own log while the page makes garbage; a setting of the
// developer's own in the environment is kept, which also shows that this garbage makes young-generation
// collections where they are on.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { App, Sandbox } from '../src/app.js';
import { GcLog } from '../src/gc-log.js';
import { sleep, waitFor } from '../src/webdriver.js';

// Short-lived arrays, the kind a page that redraws from its store makes: about 80 MB in all.
const MAKE_GARBAGE = `
  for (let round = 0; round < 100; round++) {
    const rows = [];
    for (let i = 0; i < 1000; i++) rows.push({ t: i, values: new Array(100).fill(round) });
    window.__kept = rows.length;
  }`;

describe('the collector of the web process', () => {
  for (const { env, full } of [
    { env: {}, full: true },
    { env: { JSC_useGenerationalGC: 'true', JSC_percentCPUPerMBForEdenTimer: '0.0025' }, full: false },
  ]) {
    const setting = Object.keys(env).length ? 'with generations set by the developer' : 'as the application sets it';
    it(`${setting}: ${full ? 'every collection of the page is full' : 'young-generation collections run'}`, { timeout: 120_000 }, async () => {
      const sandbox = new Sandbox();
      const app = await App.start(sandbox, { JSC_logGC: 'true', ...env });
      try {
        const log = new GcLog();
        app.driver.onStderr((text) => log.feed(text));
        // Rounds of garbage until the page's heap has been collected often enough to tell.
        await waitFor('ten collections of the page’s heap', async () => {
          await app.session.execute(MAKE_GARBAGE);
          await sleep(200);
          const heap = log.main();
          return heap && heap.full + heap.eden >= 10 ? true : undefined;
        }, 60_000);
        const heap = log.main()!;
        if (full) assert.equal(heap.eden, 0, `${heap.full} full and ${heap.eden} eden collections`);
        else assert.ok(heap.eden > 0, `${heap.full} full and ${heap.eden} eden collections`);
      } finally {
        await app.stop();
        sandbox.remove();
      }
    });
  }
});
