// The Live screen in Chromium against the network instrument: the low-flow warning from the flow stream, and
// the wide and narrow layouts of the statistics.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { connectAndOpenLive, headerButton, waitForElapsed } from '../src/app.js';
import { keepScreenshot } from '../src/browser.js';
import { useBrowser } from '../src/fixture.js';
import { peerProfile, startNetworkPeer } from '../src/peer.js';
import { sleep } from '../src/wait.js';

const fx = useBrowser();

/** Frames of values the peer has sent so far. */
const framesSent = (peer: { instrument: { record: { of(k: 'wsOut'): { bytes?: Uint8Array }[] } } }) =>
  peer.instrument.record.of('wsOut').filter((e) => e.bytes !== undefined).length;

describe('low-flow warning (set point 800 sccm)', () => {
  for (const { flowLpm, warns } of [
    { flowLpm: 1.1, warns: true }, // 1100 sccm, 37.5 % off
    { flowLpm: 1.0, warns: false }, // 1000 sccm, 25 % off
  ]) {
    it(`a flow of ${flowLpm} L/min ${warns ? 'shows' : 'does not show'} "Low flow", from the fifth batch on`, { timeout: 40_000 }, async () => {
      const peer = await startNetworkPeer(peerProfile({ flowLpm }));
      try {
        const { page } = await fx.open();
        await connectAndOpenLive(page, peer.host);
        const chip = page.getByText('Low flow', { exact: true });
        assert.equal(await chip.count(), 0);
        await headerButton(page, 'Start').click();
        // Polled often enough to see which batch brought the chip.
        let shownAfter: number | null = null;
        const end = Date.now() + 9_000;
        while (Date.now() < end && shownAfter === null) {
          if (await chip.isVisible()) shownAfter = framesSent(peer);
          else await sleep(50);
        }
        await keepScreenshot(page, `live-flow-${flowLpm}`);
        await headerButton(page, 'Stop').click();
        if (warns) {
          assert.ok(shownAfter !== null, 'the warning never showed');
          assert.ok(shownAfter >= 5 && shownAfter <= 6, `shown after ${shownAfter} batches`);
        } else {
          assert.equal(shownAfter, null, `shown after ${shownAfter} batches`);
          assert.ok(framesSent(peer) >= 7, 'too few batches to tell');
        }
      } finally {
        await peer.close();
      }
    });
  }
});

describe('statistics layout', () => {
  for (const { width, height, boxes } of [
    { width: 540, height: 900, boxes: true },
    { width: 1280, height: 860, boxes: false },
  ]) {
    it(`at ${width} × ${height} the ${boxes ? 'statistic boxes show and the side panel does not' : 'side panel shows and the boxes do not'}`, { timeout: 40_000 }, async () => {
      const peer = await startNetworkPeer(peerProfile({ co2: { start: 420, perSec: 1 } }));
      try {
        const { page } = await fx.open({ width, height });
        await connectAndOpenLive(page, peer.host);
        await headerButton(page, 'Start').click();
        await waitForElapsed(page, 4, 15_000);
        const row = page.getByTestId('stat-row');
        const panel = page.locator('[data-coachmark="live.stats"]');
        if (boxes) {
          await row.waitFor();
          for (const label of ['CO2 sensor', 'Flux', 'Slope', 'R²']) {
            assert.equal(await row.getByText(label, { exact: true }).isVisible(), true, label);
          }
          assert.equal(await panel.count(), 0);
        } else {
          await panel.waitFor();
          const box = await panel.boundingBox();
          assert.equal(Math.round(box!.width), 240);
          assert.equal(await row.count(), 0);
        }
        await keepScreenshot(page, `live-stats-${width}x${height}`);
        await headerButton(page, 'Stop').click();
      } finally {
        await peer.close();
      }
    });
  }
});
