import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { i18n } from '@/i18n';
import { useUpdaterStore, type UpdaterState } from '@/lib/updater';
import { bannerView, downloadPercent, UpdateBanner } from '@/shell/UpdateBanner';
import { installFakeHost, removeFakeHost, settle, type FakeHost } from '../support/fakeHost';
import { resetStores } from './helpers';

const info = { version: '0.14.0', currentVersion: '0.13.0', notes: null, date: null };
type View = Pick<UpdaterState, 'status' | 'info' | 'progress' | 'error' | 'dismissed'>;
const state = (patch: Partial<View>): View => ({ status: 'available', info, progress: null, error: null, dismissed: false, ...patch });
const t = i18n.t.bind(i18n);

describe('banner text', () => {
  it.each<[string, Partial<View>, string | null]>([
    ['available', {}, 'Sluice 0.14.0 is available.'],
    ['downloading without progress', { status: 'downloading' }, 'Downloading update…'],
    ['downloading, total null', { status: 'downloading', progress: { downloaded: 500, total: null } }, 'Downloading update…'],
    ['downloading, total 0', { status: 'downloading', progress: { downloaded: 500, total: 0 } }, 'Downloading update…'],
    ['downloading 0 of 1000', { status: 'downloading', progress: { downloaded: 0, total: 1000 } }, 'Downloading update… 0%'],
    ['downloading 2/3', { status: 'downloading', progress: { downloaded: 2, total: 3 } }, 'Downloading update… 67%'],
    ['ready', { status: 'ready' }, 'Update installed — restarting…'],
    ['failed', { status: 'error', error: 'signature mismatch' }, 'Update failed: signature mismatch'],
    ['failed without a text', { status: 'error' }, 'Update failed: '],
    ['failed after dismiss', { status: 'error', error: 'x', dismissed: true }, 'Update failed: x'],
    ['downloading after dismiss', { status: 'downloading', dismissed: true }, 'Downloading update…'],
    ['available after dismiss', { dismissed: true }, null],
    ['up to date', { status: 'upToDate', info: null }, null],
    ['failed before any update', { status: 'error', info: null, error: 'offline' }, null],
  ])('%s', (_, patch, text) => {
    expect(bannerView(state(patch), t)?.text ?? null).toBe(text);
  });

  it('busy while downloading or ready; failed only on error', () => {
    const flags = (['available', 'downloading', 'ready', 'error'] as const).map((status) => {
      const v = bannerView(state({ status }), t)!;
      return [status, v.busy, v.failed];
    });
    expect(flags).toEqual([
      ['available', false, false],
      ['downloading', true, false],
      ['ready', true, false],
      ['error', false, true],
    ]);
    expect(downloadPercent({ downloaded: 999, total: 1000 })).toBe(100);
  });
});

describe('UpdateBanner', () => {
  let host: FakeHost;
  beforeAll(() => {
    host = installFakeHost();
  });
  afterAll(removeFakeHost);
  beforeEach(() => {
    resetStores();
    host.calls.length = 0;
  });
  afterEach(cleanup);

  it('outside the desktop host it shows nothing, whatever the store holds', () => {
    removeFakeHost();
    try {
      useUpdaterStore.setState({ status: 'available', info });
      render(<UpdateBanner />);
      expect(screen.queryByTestId('update-banner')).toBeNull();
    } finally {
      window.__SLUICE_INTERNALS__ = host;
    }
  });

  it('"Update now" installs; the close icon dismisses; no actions while busy', async () => {
    host.answer('plugin:updater|check', () => ({ rid: 1, ...info }));
    await useUpdaterStore.getState().check();
    render(<UpdateBanner />);
    expect(screen.getByTestId('update-banner').textContent).toContain('Sluice 0.14.0 is available.');
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(screen.queryByTestId('update-banner')).toBeNull();

    act(() => useUpdaterStore.setState({ dismissed: false }));
    let finish!: () => void;
    host.answer('plugin:updater|download_and_install', () => new Promise<void>((resolve) => (finish = resolve)));
    fireEvent.click(screen.getByRole('button', { name: 'Update now' }));
    await act(() => settle());
    expect(useUpdaterStore.getState().status).toBe('downloading');
    expect(screen.queryAllByRole('button')).toEqual([]);
    await act(async () => {
      finish();
      await settle();
    });
    expect(screen.getByTestId('update-banner').textContent).toBe('Update installed — restarting…');
    expect(host.commands()).toEqual(['plugin:updater|check', 'plugin:updater|download_and_install', 'plugin:process|restart']);
  });

  it('a failed install shows the host text on the error colour and "Retry" checks again', async () => {
    act(() => useUpdaterStore.setState({ status: 'error', info, error: 'download failed: 404', dismissed: true }));
    render(<UpdateBanner />);
    const banner = screen.getByTestId('update-banner');
    expect(banner.textContent).toContain('Update failed: download failed: 404');
    expect(banner.dataset.failed).toBe('true');
    expect(banner.querySelector('[data-icon]')?.getAttribute('data-icon')).toBe('alert-triangle');
    host.answer('plugin:updater|check', () => null);
    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    await act(() => settle());
    expect(host.commands()).toEqual(['plugin:updater|check']);
    expect(screen.queryByTestId('update-banner')).toBeNull();
  });
});
