// The page's side of the eTrex commands for the end-to-end tests and the bench: commands started in the page
// with their outcomes kept there (so several run at once and the order they end in is the page's own), the
// passkey requests the page hears, and pairing a handheld by the passkey it shows.
import assert from 'node:assert/strict';
import type { App } from './app.js';
import type { BleService } from './ble-service.js';
import { waitFor } from './webdriver.js';

/** What etrex_download_tracks answers. */
export interface TrackDownloadResult {
  pointsJson: string;
  lineCount: number;
  skipped: number;
  activeLines: number;
  capabilities: number;
  finished: boolean;
  log: string[];
}

/** What etrex_upload_plan answers. */
export interface PlanUploadResult {
  served: number;
  diagnostics: string;
  finished: boolean;
  log: string[];
}

export interface PageCall {
  done: boolean;
  value?: unknown;
  error?: unknown;
}

/** The session log's form of a line: "+{ms}ms {text}" (`text` a regular expression's source). */
export const logLine = (text: string) => new RegExp(`^\\+\\d+ms ${text}$`);

export class PageCalls {
  private constructor(private readonly app: App) {}

  /** Installs the page's call keeper and its ble://passkey-request listener. */
  static async install(app: App): Promise<PageCalls> {
    await app.session.evaluate(
      `const etrex = (window.__etrex = { calls: {}, order: [], requests: [] });
       etrex.start = (key, cmd, args) => {
         const call = (etrex.calls[key] = { done: false });
         window.__SLUICE_INTERNALS__.invoke(cmd, args)
           .then((value) => { call.value = value; }, (error) => { call.error = error; })
           .finally(() => { call.done = true; etrex.order.push(key); });
       };
       await window.__SLUICE_INTERNALS__.listen('ble://passkey-request', (e) => etrex.requests.push(e.payload.deviceId));`,
    );
    return new PageCalls(app);
  }

  /** Starts `cmd` in the page without waiting; its outcome is kept under `key`. */
  async start(key: string, cmd: string, args: Record<string, unknown>): Promise<void> {
    await this.app.session.execute('window.__etrex.start(arguments[0], arguments[1], arguments[2]);', [key, cmd, args]);
  }

  /** The outcome of the call under `key`, once it has ended. */
  async outcome(key: string, timeoutMs: number): Promise<PageCall> {
    const ended = () => this.app.session.execute<boolean>('return window.__etrex.calls[arguments[0]].done;', [key]);
    await waitFor(`${key} to end`, async () => (await ended()) || undefined, timeoutMs);
    return this.app.session.execute<PageCall>('return window.__etrex.calls[arguments[0]];', [key]);
  }

  /** Forgets the order of the calls ended so far. */
  async clearOrder(): Promise<void> {
    await this.app.session.execute('window.__etrex.order = [];');
  }

  /** The keys of the calls in the order they ended since the last `clearOrder`. */
  order(): Promise<string[]> {
    return this.app.session.execute<string[]>('return window.__etrex.order;');
  }

  /** The device ids of every ble://passkey-request the page heard, oldest first. */
  passkeyRequests(): Promise<string[]> {
    return this.app.session.execute<string[]>('return window.__etrex.requests;');
  }

  /**
   * Pairs `deviceId` as the operator does: ble_pair, the request event, the passkey the device shows typed in
   * (its six digits, leading zero and all, go to the host as a number). Checks that the service's agent got that
   * number and that the device reads paired afterwards. Clears the service's records first.
   */
  async pairByPasskey(service: BleService, deviceId: string): Promise<void> {
    await service.control.call('clear_records');
    const asked = (await this.passkeyRequests()).length;
    await this.start('pair', 'ble_pair', { deviceId });
    await waitFor('the passkey request', async () => ((await this.passkeyRequests()).length > asked) || undefined);
    assert.deepEqual((await this.passkeyRequests()).slice(asked), [deviceId]);
    const shown = (await service.control.records()).find((r) => r.op === 'agent_request' && r.address === deviceId)?.shown;
    assert.equal(shown, '012345', 'the device shows its passkey');
    assert.deepEqual(await this.app.invoke('ble_submit_passkey', { deviceId, passkey: Number(shown) }), { value: null });
    assert.deepEqual(await this.outcome('pair', 20_000), { done: true, value: null });
    const replies = (await service.control.records()).filter((r) => r.op === 'agent_reply' && r.address === deviceId);
    assert.deepEqual(replies.map((r) => r.value), ['12345'], 'the service got the passkey as a number');
    assert.deepEqual(await this.app.invoke('ble_bond_state', { deviceId }), { value: true });
  }
}
