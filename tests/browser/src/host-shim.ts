// A stand-in for the desktop host's page bridge in Chromium: `window.__SLUICE_INTERNALS__` is defined before
// the page's scripts and calls the in-process host of tools/sim (FakeHost) through an exposed binding; the
// host's events go back by page evaluation. The shell's own services get idle answers.
import type { Page } from 'playwright-core';
import type { FakeHost } from '../../../tools/sim/src/index.js';

type Answer = { ok: unknown } | { err: string };

/** What the shell's services answer here: nothing to update, keep-awake granted. */
function shellService(cmd: string): unknown {
  if (cmd.startsWith('plugin:updater')) return null;
  return null;
}

export async function installHostShim(page: Page, host: FakeHost): Promise<void> {
  const relayed = new Set<string>();
  await page.exposeBinding('__simInvoke', async (_source, cmd: string, args: Record<string, unknown>): Promise<Answer> => {
    if (cmd.startsWith('plugin:')) return { ok: shellService(cmd) };
    try {
      return { ok: await host.invoke(cmd, args ?? {}) };
    } catch (e) {
      return { err: typeof e === 'string' ? e : e instanceof Error ? e.message : String(e) };
    }
  });
  await page.exposeBinding('__simListen', async (_source, event: string) => {
    if (relayed.has(event)) return;
    relayed.add(event);
    await host.listen(event, (e) => {
      void page
        .evaluate(([name, payload]) => (window as unknown as { __simDeliver(n: string, p: unknown): void }).__simDeliver(name, payload), [
          e.event,
          e.payload,
        ] as const)
        .catch(() => undefined);
    });
  });
  // Plain script text: the test's own compiler must not wrap these functions in helpers the page lacks.
  await page.addInitScript({ content: PAGE_BRIDGE });
}

const PAGE_BRIDGE = `(() => {
  const handlers = new Map();
  window.__simDeliver = (event, payload) => {
    for (const h of [...(handlers.get(event) || [])]) h({ event, payload });
  };
  window.__SLUICE_INTERNALS__ = {
    invoke: async (cmd, args) => {
      const answer = await window.__simInvoke(cmd, args || {});
      if ('err' in answer) throw answer.err;
      return answer.ok;
    },
    listen: async (event, handler) => {
      let set = handlers.get(event);
      if (!set) { set = new Set(); handlers.set(event, set); }
      set.add(handler);
      await window.__simListen(event);
      return () => { set.delete(handler); };
    },
  };
})();`;
