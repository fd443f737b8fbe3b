import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, removeFakeHost, settle, type FakeHost } from '../support/fakeHost';

const CHECK = 'plugin:updater|check';
const INSTALL = 'plugin:updater|download_and_install';
const RESTART = 'plugin:process|restart';
const PROGRESS = 'updater://progress';

const offered = (rid = 7, version = '0.14.0') => ({ rid, version, currentVersion: '0.13.0', body: 'Fixes', date: '2026-03-01' });

/** A fresh bridge and store, so no handle or listener of an earlier test is left behind. */
async function freshUpdater() {
  vi.resetModules();
  return import('@/lib/updater');
}

/** A promise with its resolve and reject at hand. */
function deferred<T = unknown>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

let host: FakeHost;
beforeEach(() => {
  host = installFakeHost();
});
afterEach(() => removeFakeHost());

describe('bridge', () => {
  it('outside the desktop host: unavailable, a check answers null and calls nothing', async () => {
    removeFakeHost();
    const u = await freshUpdater();
    expect(u.isUpdaterAvailable()).toBe(false);
    expect(await u.checkForUpdate()).toBeNull();
    await expect(u.downloadAndInstallUpdate()).rejects.toThrow('No update available to install');
    expect(host.calls).toEqual([]);
  });

  it('a check maps the host answer onto UpdateInfo and a check finding nothing forgets the handle', async () => {
    const u = await freshUpdater();
    host.answer(CHECK, () => offered());
    expect(await u.checkForUpdate()).toEqual({ version: '0.14.0', currentVersion: '0.13.0', notes: 'Fixes', date: '2026-03-01' });
    expect(host.calls).toEqual([{ cmd: CHECK, args: {} }]);

    host.answer(CHECK, () => ({ rid: 8, version: '0.14.1', currentVersion: '0.13.0' }));
    expect(await u.checkForUpdate()).toEqual({ version: '0.14.1', currentVersion: '0.13.0', notes: null, date: null });

    host.answer(CHECK, () => null);
    expect(await u.checkForUpdate()).toBeNull();
    await expect(u.downloadAndInstallUpdate()).rejects.toThrow('No update available to install');
    expect(host.commands()).not.toContain(INSTALL);
  });

  it('a failing check rejects with the host text', async () => {
    const u = await freshUpdater();
    host.answer(CHECK, () => Promise.reject('manifest: bad JSON'));
    await expect(u.checkForUpdate()).rejects.toBe('manifest: bad JSON');
  });

  it('Started(1000), Progress(400), Progress(600), Finished report 0, 400, 1000, 1000 of 1000', async () => {
    const u = await freshUpdater();
    host.answer(CHECK, () => offered(7));
    host.answer(INSTALL, (args) => {
      // The listener is in place before the command, and events of another download are ignored.
      expect(host.listenCalls).toEqual([PROGRESS]);
      host.emit(PROGRESS, { rid: 7, event: 'Started', data: { contentLength: 1000 } });
      host.emit(PROGRESS, { rid: 99, event: 'Progress', data: { chunkLength: 5 } });
      host.emit(PROGRESS, { rid: 7, event: 'Progress', data: { chunkLength: 400 } });
      host.emit(PROGRESS, { rid: 7, event: 'Progress', data: { chunkLength: 600 } });
      host.emit(PROGRESS, { rid: 7, event: 'Finished' });
      expect(args).toEqual({ rid: 7 });
      return null;
    });
    await u.checkForUpdate();
    const reports: unknown[] = [];
    await u.downloadAndInstallUpdate((p) => reports.push(p));
    expect(reports).toEqual([
      { downloaded: 0, total: 1000 },
      { downloaded: 400, total: 1000 },
      { downloaded: 1000, total: 1000 },
      { downloaded: 1000, total: 1000 },
    ]);
    // One listener for the page's life, however many downloads.
    await u.downloadAndInstallUpdate();
    expect(host.listenCalls).toEqual([PROGRESS]);
  });

  it('a server without a length gives total null; events after the answer are not reported', async () => {
    const u = await freshUpdater();
    host.answer(CHECK, () => offered(3));
    host.answer(INSTALL, () => {
      host.emit(PROGRESS, { rid: 3, event: 'Started', data: { contentLength: null } });
      host.emit(PROGRESS, { rid: 3, event: 'Progress', data: { chunkLength: 10 } });
      return null;
    });
    await u.checkForUpdate();
    const reports: unknown[] = [];
    await u.downloadAndInstallUpdate((p) => reports.push(p));
    host.emit(PROGRESS, { rid: 3, event: 'Progress', data: { chunkLength: 10 } });
    expect(reports).toEqual([
      { downloaded: 0, total: null },
      { downloaded: 10, total: null },
    ]);
  });

  it('relaunchApp asks the process service to restart', async () => {
    const u = await freshUpdater();
    await u.relaunchApp();
    expect(host.calls).toEqual([{ cmd: RESTART, args: {} }]);
  });
});

describe('useUpdaterStore', () => {
  it('check: available, then up to date; a failure keeps the update found', async () => {
    const { useUpdaterStore } = await freshUpdater();
    host.answer(CHECK, () => offered());
    await useUpdaterStore.getState().check();
    expect(useUpdaterStore.getState()).toMatchObject({ status: 'available', info: { version: '0.14.0' }, dismissed: false, error: null });

    host.answer(CHECK, () => Promise.reject(new Error('network down')));
    await useUpdaterStore.getState().check();
    expect(useUpdaterStore.getState()).toMatchObject({ status: 'error', error: 'network down', info: { version: '0.14.0' } });

    host.answer(CHECK, () => null);
    await useUpdaterStore.getState().check();
    expect(useUpdaterStore.getState()).toMatchObject({ status: 'upToDate', info: null, error: null });
  });

  it('a failing first check leaves info null', async () => {
    const { useUpdaterStore } = await freshUpdater();
    host.answer(CHECK, () => Promise.reject('no route to host'));
    await useUpdaterStore.getState().check();
    expect(useUpdaterStore.getState()).toMatchObject({ status: 'error', error: 'no route to host', info: null });
  });

  it.each(['checking', 'downloading'] as const)('a check during "%s" is ignored and changes nothing', async (status) => {
    const { useUpdaterStore } = await freshUpdater();
    useUpdaterStore.setState({ status, error: 'kept' });
    const before = useUpdaterStore.getState();
    await useUpdaterStore.getState().check();
    expect(host.calls).toEqual([]);
    expect(useUpdaterStore.getState()).toBe(before);
  });

  it('a second check while the first runs calls the host once', async () => {
    const { useUpdaterStore } = await freshUpdater();
    const answer = deferred();
    host.answer(CHECK, () => answer.promise);
    const first = useUpdaterStore.getState().check();
    await useUpdaterStore.getState().check();
    answer.resolve(offered());
    await first;
    expect(host.commands()).toEqual([CHECK]);
    expect(useUpdaterStore.getState().status).toBe('available');
  });

  it('outside the desktop host check does nothing and the status stays idle', async () => {
    removeFakeHost();
    const { useUpdaterStore } = await freshUpdater();
    await useUpdaterStore.getState().check();
    expect(useUpdaterStore.getState().status).toBe('idle');
  });

  it('after dismiss, the next check that finds an update shows the banner again', async () => {
    const { useUpdaterStore } = await freshUpdater();
    host.answer(CHECK, () => offered());
    await useUpdaterStore.getState().check();
    useUpdaterStore.getState().dismiss();
    expect(useUpdaterStore.getState()).toMatchObject({ dismissed: true, status: 'available' });
    await useUpdaterStore.getState().check();
    expect(useUpdaterStore.getState().dismissed).toBe(false);
  });

  it('install: progress is stored, resolving gives "ready" and one relaunch', async () => {
    const { useUpdaterStore } = await freshUpdater();
    host.answer(CHECK, () => offered(7));
    const installed = deferred();
    host.answer(INSTALL, () => {
      host.emit(PROGRESS, { rid: 7, event: 'Started', data: { contentLength: 1000 } });
      host.emit(PROGRESS, { rid: 7, event: 'Progress', data: { chunkLength: 400 } });
      return installed.promise;
    });
    await useUpdaterStore.getState().check();
    const install = useUpdaterStore.getState().install();
    await settle();
    expect(useUpdaterStore.getState()).toMatchObject({ status: 'downloading', progress: { downloaded: 400, total: 1000 } });

    // A second install while downloading is ignored.
    await useUpdaterStore.getState().install();
    expect(host.commands().filter((c) => c === INSTALL)).toHaveLength(1);

    installed.resolve(null);
    await install;
    expect(useUpdaterStore.getState().status).toBe('ready');
    expect(host.commands().filter((c) => c === RESTART)).toHaveLength(1);
  });

  it('installing without a check fails with "No update available to install"', async () => {
    const { useUpdaterStore } = await freshUpdater();
    await useUpdaterStore.getState().install();
    expect(useUpdaterStore.getState()).toMatchObject({ status: 'error', error: 'No update available to install' });
    expect(host.calls).toEqual([]);
  });

  it('a refused package gives "error" with the host text, keeps info, and does not relaunch', async () => {
    const { useUpdaterStore } = await freshUpdater();
    host.answer(CHECK, () => offered());
    host.answer(INSTALL, () => Promise.reject('signature verification failed'));
    await useUpdaterStore.getState().check();
    await useUpdaterStore.getState().install();
    expect(useUpdaterStore.getState()).toMatchObject({ status: 'error', error: 'signature verification failed', info: { version: '0.14.0' } });
    expect(host.commands()).not.toContain(RESTART);
  });

  it('a failing restart is recorded as the failure', async () => {
    const { useUpdaterStore } = await freshUpdater();
    host.answer(CHECK, () => offered());
    host.answer(RESTART, () => Promise.reject('restart refused'));
    await useUpdaterStore.getState().check();
    await useUpdaterStore.getState().install();
    expect(useUpdaterStore.getState()).toMatchObject({ status: 'error', error: 'restart refused' });
  });

  it('reset returns to the initial state', async () => {
    const { useUpdaterStore } = await freshUpdater();
    useUpdaterStore.setState({ status: 'error', error: 'x', dismissed: true, progress: { downloaded: 1, total: 2 } });
    useUpdaterStore.getState().reset();
    expect(useUpdaterStore.getState()).toMatchObject({ status: 'idle', info: null, progress: null, error: null, dismissed: false });
  });
});
