import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, screen, within } from '@testing-library/react';
import { useUpdaterStore, type UpdaterState } from '@/lib/updater';
import { installFakeHost, removeFakeHost, settle } from '../support/fakeHost';
import { openSection, press, renderSettings, resetAll } from './render';

const info = { version: '0.14.0', currentVersion: '0.13.0', notes: null, date: null };

beforeEach(resetAll);
afterEach(() => {
  cleanup();
  removeFakeHost();
});

const row = (label: string) => screen.getByText(label).nextElementSibling as HTMLElement;

describe('About outside the desktop host', () => {
  it('shows only the version and platform rows, in the monospaced font', () => {
    renderSettings();
    openSection('About');
    expect(row('App version').textContent).toBe('0.13.0');
    expect(row('Platform').textContent).toBe('Web / WebKitGTK');
    expect(row('App version').style.fontFamily).toContain('monospace');
    expect(screen.queryByTestId('update-block')).toBeNull();
    expect(screen.queryByText('Software updates')).toBeNull();
  });
});

describe('About inside the desktop host', () => {
  beforeEach(() => void installFakeHost());

  type View = Partial<Pick<UpdaterState, 'status' | 'info' | 'error'>>;
  it.each<[string, View, string, string, boolean]>([
    ['idle', {}, 'Check whether a newer version is available.', 'Check for updates', false],
    ['checking', { status: 'checking' }, 'Check whether a newer version is available.', 'Check for updates', true],
    ['available', { status: 'available', info }, 'Version 0.14.0 is available.', 'Update now', false],
    ['up to date', { status: 'upToDate' }, "You're on the latest version.", 'Check for updates', false],
    ['downloading', { status: 'downloading', info }, 'Downloading update…', 'Check for updates', true],
    ['ready', { status: 'ready', info }, 'Check whether a newer version is available.', 'Check for updates', false],
    ['error', { status: 'error', error: 'feed unreachable' }, 'Update check failed: feed unreachable', 'Check for updates', false],
    ['error without a text', { status: 'error' }, 'Update check failed: ', 'Check for updates', false],
  ])('%s: status line and button', (_, state, line, label, busy) => {
    useUpdaterStore.setState(state);
    renderSettings();
    openSection('About');
    const block = screen.getByTestId('update-block');
    expect(within(block).getByText('Software updates')).toBeTruthy();
    expect(block.children[1].textContent).toBe(line);
    const button = within(block).getByRole('button') as HTMLButtonElement;
    expect(button.textContent).toBe(label);
    expect(button.getAttribute('aria-busy') === 'true').toBe(busy);
    expect(button.querySelector('[data-icon]')?.getAttribute('data-icon') ?? 'spinner').toBe(
      busy ? 'spinner' : label === 'Update now' ? 'download' : 'refresh-ccw',
    );
  });

  it('"Check for updates" calls check; "Update now" calls install', async () => {
    const check = vi.fn(async () => {});
    const install = vi.fn(async () => {});
    useUpdaterStore.setState({ check, install });
    renderSettings();
    openSection('About');
    await act(async () => {
      press('Check for updates');
      await settle();
    });
    expect(check).toHaveBeenCalledTimes(1);
    expect(install).not.toHaveBeenCalled();

    act(() => useUpdaterStore.setState({ status: 'available', info }));
    await act(async () => {
      press('Update now');
      await settle();
    });
    expect(install).toHaveBeenCalledTimes(1);
  });

  it('a real check through the host updates the status line', async () => {
    const host = installFakeHost();
    host.answer('plugin:updater|check', () => null);
    renderSettings();
    openSection('About');
    await act(async () => {
      press('Check for updates');
      await settle();
    });
    expect(host.commands()).toContain('plugin:updater|check');
    expect(screen.getByText("You're on the latest version.")).toBeTruthy();
  });
});
