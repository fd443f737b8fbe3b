// The network instrument's link as only a real browser shows it: Chromium's own WebSocket against the peer,
// binary value frames reaching the screen, the battery record, a handshake that never completes, and the
// liveness watch of firmware 0.7.0 closing a silent link and reconnecting.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import type { Page } from 'playwright-core';
import { connectAndOpenLive, connectByHost, headerButton, waitForElapsed } from '../src/app.js';
import { keepScreenshot } from '../src/browser.js';
import { useBrowser } from '../src/fixture.js';
import { peerProfile, setConstant, startNetworkPeer, type NetworkPeer } from '../src/peer.js';
import { until } from '../src/wait.js';

const fx = useBrowser();
const CONNECT_ERROR = 'Connection failed. Check that the device is on and reachable.';
const SystemStatus = 15;

/** Requests the peer received, as command codes, from entry `from` up to (not including) entry `to`. */
const codesIn = (peer: NetworkPeer, from = 0, to?: number) =>
  peer.instrument.record.entries
    .slice(from, to)
    .filter((e) => e.kind === 'wsIn' && e.text !== undefined)
    .map((e) => (JSON.parse(e.text!) as { c: number }).c);

/** Width of the top bar's battery fill, px (0 when none is drawn). */
async function batteryFill(page: Page): Promise<number> {
  const fill = page.locator('[data-battery] [data-fill]');
  if ((await fill.count()) === 0) return 0;
  return (await fill.boundingBox())?.width ?? 0;
}

describe('the network link in Chromium', () => {
  it('connects over a real WebSocket in the order of the connect sequence', { timeout: 30_000 }, async () => {
    const peer = await startNetworkPeer(peerProfile());
    try {
      const { page } = await fx.open();
      await connectByHost(page, peer.host);
      await page.waitForURL('**/device');
      await page.getByText('TARN-0042').first().waitFor();
      assert.equal(peer.instrument.record.of('wsOpen').length, 1);
      // GetFirmwareVersion, DeviceName, OperatingMode, Config, GetDimensions, SystemStatus, then SetTime and
      // RequestBatteryStatus unawaited; after them the board detection of the root layout (VexelVersion, 75).
      assert.deepEqual(codesIn(peer).slice(0, 8), [11, 1, 12, 43, 24, 15, 10, 17]);
      assert.ok(codesIn(peer).slice(8).every((c) => c === 75));
      const clock = peer.instrument.record.of('clock')[0]!;
      assert.ok(Math.abs(clock.written! - clock.t) < 2000, 'SetTime carries the page clock');
      assert.deepEqual(peer.instrument.record.protocolErrors(), []);
    } finally {
      await peer.close();
    }
  });

  it('binary frames give the readings on screen and the battery level', { timeout: 40_000 }, async () => {
    // 11.85 V is a quarter of the 10.8–15.0 V range; 14.16 V four fifths.
    const peer = await startNetworkPeer(peerProfile({ supplyVoltage: 11.85 }));
    try {
      const { page } = await fx.open();
      await connectAndOpenLive(page, peer.host);
      // At connect the battery comes as the answer to RequestBatteryStatus (a value push).
      const quarter = await until('the battery fill', async () => ((await batteryFill(page)) > 0 ? batteryFill(page) : null));
      setConstant(peer, '53a2', 14.16);
      await headerButton(page, 'Start').click();
      await waitForElapsed(page, 3, 15_000);
      await page.getByRole('tab', { name: 'Table', exact: true }).click();
      const table = page.getByTestId('live-table');
      const reading = (id: string) => table.locator(`[data-row="${id}"] [data-value]`).innerText();
      await until('the pressure reading', async () => (await reading('53a7')) === '1013.2');
      assert.equal(await reading('53a9'), '21.50');
      assert.equal(await reading('53a8'), '48.00');
      // The flow in its own unit: 800 sccm is 0.8 L/min.
      assert.equal(await reading('53a1'), '0.800');
      const fourFifths = await until('the battery from the frames', async () => {
        const w = await batteryFill(page);
        return w > quarter * 2 ? w : null;
      });
      assert.ok(Math.abs(fourFifths / quarter - 0.8 / 0.25) < 0.15, `fills ${quarter} and ${fourFifths}`);
      await keepScreenshot(page, 'network-binary-readings');
      // The first frame follows the start by the instrument's start delay: three seconds on the page's clock
      // may hold only two of them.
      const binaryFrames = () => peer.instrument.record.of('wsOut').filter((e) => e.bytes !== undefined).length;
      await until('three frames', async () => (binaryFrames() >= 3 ? true : null));
      await headerButton(page, 'Stop').click();

      // The values came as binary frames of 5-byte records (one per stream the instrument carries), the battery
      // among them; the only JSON value push was the battery answer at connect.
      const out = peer.instrument.record.of('wsOut');
      const frames = out.filter((e) => e.bytes !== undefined).map((e) => e.bytes!);
      assert.ok(frames.length >= 3);
      assert.ok(frames.every((f) => f.length % 5 === 0 && f.includes(0xa2)));
      const pushes = out
        .filter((e) => e.text !== undefined)
        .map((e) => JSON.parse(e.text!) as { u?: string; v?: unknown })
        .filter((m) => m.u !== undefined && m.u.startsWith('53'));
      assert.deepEqual(pushes, [{ u: '53a2', v: 11.85 }]);
    } finally {
      await peer.close();
    }
  });

  it('a handshake that never completes fails after 10 s with the URL', { timeout: 30_000 }, async () => {
    const peer = await startNetworkPeer(peerProfile());
    peer.instrument.faults.stalledHandshake = true;
    try {
      const { page, console: lines } = await fx.open();
      await page.goto('/');
      await page.getByLabel('Host', { exact: true }).fill(peer.host);
      const started = Date.now();
      await page.getByRole('button', { name: 'Connect', exact: true }).click();
      await page.getByRole('button', { name: 'Connecting…' }).waitFor();
      await page.getByText(CONNECT_ERROR).waitFor({ timeout: 15_000 });
      const took = (Date.now() - started) / 1000;
      assert.ok(took >= 9.5 && took <= 12.5, `failed after ${took} s`);
      assert.ok(
        lines.some((l) => l.includes(`Cannot connect to ws://127.0.0.1:${peer.port}`)),
        `no "Cannot connect to" line among:\n${lines.join('\n')}`,
      );
      await keepScreenshot(page, 'network-stalled-handshake');
      // One attempt, no retry behind the operator's back; the screen stays as it was.
      assert.equal(peer.instrument.record.of('wsRefused').length, 1);
      assert.equal(new URL(page.url()).pathname, '/');
      assert.equal(await page.getByLabel('Host', { exact: true }).inputValue(), peer.host);
      await page.getByRole('button', { name: 'Connect', exact: true }).waitFor();
    } finally {
      await peer.close();
    }
  });

  it('a silent instrument on 0.7.0 is closed about 16 s after its last message and reconnected; on 0.6.36 it is not probed', { timeout: 60_000 }, async () => {
    const watched = await startNetworkPeer(peerProfile({}, { firmware: '0.7.0' }));
    const unwatched = await startNetworkPeer(peerProfile({}, { firmware: '0.6.36' }));
    try {
      const a = await fx.open();
      const b = await fx.open();
      await Promise.all([connectByHost(a.page, watched.host), connectByHost(b.page, unwatched.host)]);
      await Promise.all([a.page.waitForURL('**/device'), b.page.waitForURL('**/device')]);
      // The root layout's board detection on 0.7.0 asks for the seven board types; the silence starts after it.
      await until('the board detection', () => codesIn(watched).filter((c) => c === 75).length >= 7 || undefined, { timeoutMs: 10_000 });
      const marks = [watched, unwatched].map((peer) => {
        peer.instrument.faults.silent = true;
        const out = peer.instrument.record.of('wsOut');
        return { entry: peer.instrument.record.entries.length, lastMessage: out[out.length - 1]!.t };
      });

      const closed = await until('the silent link to close', () => watched.instrument.record.of('wsClose')[0], {
        timeoutMs: 25_000,
        everyMs: 50,
      });
      const after = (closed.t - marks[0]!.lastMessage) / 1000;
      assert.ok(after >= 11.5 && after <= 20.5, `closed ${after} s after the last message`);
      // Two probes went unanswered before the close. The reconnect may already have sent its first request,
      // so only what came before the close counts.
      const closedAt = watched.instrument.record.entries.indexOf(closed);
      assert.deepEqual(codesIn(watched, marks[0]!.entry, closedAt), [SystemStatus, SystemStatus]);
      await a.page.getByTestId('reconnect-overlay').waitFor();
      await keepScreenshot(a.page, 'network-liveness-reconnecting');

      // Back on the air: the reconnect controller connects again by itself.
      watched.instrument.faults.silent = false;
      await until('a second connection', () => watched.instrument.record.of('wsOpen').length >= 2 || undefined, { timeoutMs: 20_000 });
      await a.page.getByTestId('reconnect-overlay').waitFor({ state: 'detached', timeout: 20_000 });
      assert.equal(new URL(a.page.url()).pathname, '/device');

      // The same silence on 0.6.36: never probed, never closed.
      assert.deepEqual(codesIn(unwatched, marks[1]!.entry), []);
      assert.equal(unwatched.instrument.record.of('wsClose').length, 0);
      assert.equal(await b.page.getByTestId('reconnect-overlay').count(), 0);
    } finally {
      await watched.close();
      await unwatched.close();
    }
  });
});
