import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { abortReconnect, isReconnecting, startReconnect } from '@/lib/reconnect';
import { useStore, type ConfirmRequest } from '@/lib/store';
import { ConfirmDialog } from '@/shell/ConfirmDialog';
import { ReconnectOverlay } from '@/shell/ReconnectOverlay';
import { ShellServicesContext, type ShellServices } from '@/shell/services';
import { Snackbar, SNACKBAR_FADE_MS, SNACKBAR_SHOW_MS, snackbarColor } from '@/shell/Snackbar';
import { lightTheme } from '@/theme';
import { chamber, instrument, resetStores } from './helpers';

beforeEach(resetStores);
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('Snackbar', () => {
  const text = () => screen.queryByTestId('snackbar')?.textContent ?? null;
  const advance = (ms: number) => act(() => void vi.advanceTimersByTime(ms));

  beforeEach(() => {
    vi.useFakeTimers();
    render(<Snackbar />);
  });

  it('shows a message for 3500 ms, fades out in 220 ms, then clears the store', () => {
    act(() => useStore.getState().showSnackbar('Saved', 'ok'));
    expect(text()).toBe('Saved');
    expect(screen.getByTestId('snackbar').dataset.kind).toBe('ok');
    advance(SNACKBAR_SHOW_MS - 1);
    expect(text()).toBe('Saved');
    advance(1);
    expect(text()).toBe('Saved'); // fading out
    expect(useStore.getState().snackbar).not.toBeNull();
    advance(SNACKBAR_FADE_MS);
    expect(text()).toBeNull();
    expect(useStore.getState().snackbar).toBeNull();
  });

  it.each([
    ['another text', 'Second'],
    ['the same text', 'First'],
  ])('a second message with %s replaces the first at once and stays a full 3500 ms', (_, second) => {
    act(() => useStore.getState().showSnackbar('First'));
    advance(3000);
    act(() => useStore.getState().showSnackbar(second));
    expect(text()).toBe(second);
    advance(3000); // the first message's timer would have ended by now
    expect(text()).toBe(second);
    advance(500 + SNACKBAR_FADE_MS);
    expect(text()).toBeNull();
    expect(useStore.getState().snackbar).toBeNull();
  });

  it('without a kind the message is an error, on the "err" colour', () => {
    act(() => useStore.getState().showSnackbar('Connection failed'));
    expect(screen.getByTestId('snackbar').dataset.kind).toBe('err');
    expect([snackbarColor(lightTheme, 'err'), snackbarColor(lightTheme, 'ok'), snackbarColor(lightTheme, 'info')]).toEqual([
      lightTheme.colors.err,
      lightTheme.colors.ok,
      lightTheme.colors.info,
    ]);
  });

  it('a tap ends the message early', () => {
    act(() => useStore.getState().showSnackbar('Tap me', 'info'));
    fireEvent.click(screen.getByTestId('snackbar'));
    advance(SNACKBAR_FADE_MS);
    expect(text()).toBeNull();
    expect(useStore.getState().snackbar).toBeNull();
  });

  it('clearing the store field from elsewhere does not remove the message early', () => {
    act(() => useStore.getState().showSnackbar('Stays'));
    act(() => useStore.getState().dismissSnackbar());
    advance(2000);
    expect(text()).toBe('Stays');
    advance(1500 + SNACKBAR_FADE_MS);
    expect(text()).toBeNull();
  });

  it('a message arriving during the fade-out is shown and not cleared with the old one', () => {
    act(() => useStore.getState().showSnackbar('Old'));
    advance(SNACKBAR_SHOW_MS + 100);
    act(() => useStore.getState().showSnackbar('New'));
    advance(SNACKBAR_FADE_MS);
    expect(text()).toBe('New');
    expect(useStore.getState().snackbar?.message).toBe('New');
  });
});

describe('ConfirmDialog', () => {
  const request = (patch: Partial<ConfirmRequest> = {}): ConfirmRequest => ({
    title: 'Delete?',
    message: 'This cannot be undone.',
    confirmLabel: 'Delete',
    cancelLabel: 'Keep',
    onConfirm: vi.fn(),
    ...patch,
  });
  const open = (r: ConfirmRequest) => act(() => useStore.getState().showConfirm(r));

  beforeEach(() => {
    render(<ConfirmDialog />);
  });

  it('shows nothing without a request; shows title, message and both labels with one', () => {
    expect(screen.queryByRole('dialog')).toBeNull();
    open(request());
    const dialog = screen.getByRole('dialog');
    expect(dialog.textContent).toBe('Delete?This cannot be undone.KeepDelete');
  });

  it('confirm calls onConfirm once and closes; a second press does nothing', () => {
    const r = request();
    open(r);
    const confirm = screen.getByRole('button', { name: 'Delete' });
    fireEvent.click(confirm);
    fireEvent.click(confirm);
    expect(r.onConfirm).toHaveBeenCalledTimes(1);
    expect(useStore.getState().confirm).toBeNull();
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it.each([
    ['the cancel button', () => fireEvent.click(screen.getByRole('button', { name: 'Keep' }))],
    ['escape', () => fireEvent.keyDown(document, { key: 'Escape' })],
  ])('%s calls onCancel, not onConfirm, and closes', (_, cancel) => {
    const r = request({ onCancel: vi.fn() });
    open(r);
    act(cancel);
    expect(r.onCancel).toHaveBeenCalledTimes(1);
    expect(r.onConfirm).not.toHaveBeenCalled();
    expect(useStore.getState().confirm).toBeNull();
  });

  it('cancel without onCancel closes', () => {
    open(request());
    fireEvent.click(screen.getByRole('button', { name: 'Keep' }));
    expect(useStore.getState().confirm).toBeNull();
  });

  it('an onConfirm that opens another confirmation leaves the new one shown', () => {
    const next = request({ title: 'Really?', confirmLabel: 'Yes' });
    open(request({ onConfirm: () => useStore.getState().showConfirm(next) }));
    fireEvent.click(screen.getByRole('button', { name: 'Delete' }));
    expect(useStore.getState().confirm).toBe(next);
    expect(screen.getByRole('dialog').textContent).toContain('Really?');
    fireEvent.click(screen.getByRole('button', { name: 'Yes' }));
    expect(next.onConfirm).toHaveBeenCalledTimes(1);
    expect(useStore.getState().confirm).toBeNull();
  });

  it.each([
    ['throws', () => {
      throw new Error('boom');
    }],
    ['rejects', () => Promise.reject(new Error('boom'))],
  ])('an onConfirm that %s still closes the dialog and the error is logged', async (_, onConfirm) => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    open(request({ onConfirm }));
    fireEvent.click(screen.getByRole('button', { name: 'Delete' }));
    await act(async () => {});
    expect(useStore.getState().confirm).toBeNull();
    expect(log).toHaveBeenCalledWith(expect.any(String), expect.objectContaining({ message: 'boom' }));
  });

  it('a destructive request styles its confirm button as destructive', () => {
    open(request({ destructive: true }));
    const destructive = screen.getByRole('button', { name: 'Delete' }).style.color;
    cleanup();
    render(<ConfirmDialog />);
    open(request({ destructive: false }));
    expect(screen.getByRole('button', { name: 'Delete' }).style.color).not.toBe(destructive);
  });
});

describe('ReconnectOverlay', () => {
  const services = (): ShellServices & { endChamber: ReturnType<typeof vi.fn> } => ({
    endChamber: vi.fn(async () => {}),
    refreshDetectedVexels: vi.fn(async () => {}),
  });
  const renderOverlay = (s: ShellServices) =>
    render(
      <ShellServicesContext.Provider value={s}>
        <ReconnectOverlay />
      </ShellServicesContext.Provider>,
    );
  const running: Promise<void>[] = [];
  /** A reconnect loop whose attempts never succeed; it ends only by Give up. */
  const failingLoop = (target: 'instrument' | 'chamber', name: string) => {
    const loop = startReconnect(target, name, () => Promise.reject(new Error('unreachable')));
    running.push(loop);
    return loop;
  };

  // Loops outlive a test unless ended here: the controller keeps one per target for the page's life.
  afterEach(async () => {
    abortReconnect('instrument');
    abortReconnect('chamber');
    await Promise.all(running.splice(0));
  });

  it('shows nothing while no loop runs, and one row per target in the order instrument, chamber', async () => {
    renderOverlay(services());
    expect(screen.queryByRole('dialog')).toBeNull();
    act(() => useStore.getState().beginReconnect('chamber', 'Chamber 3'));
    act(() => useStore.getState().beginReconnect('instrument', 'FC042'));
    const dialog = screen.getByRole('dialog');
    expect(dialog.textContent).toContain('Connection lost');
    const rows = [...dialog.querySelectorAll('[data-target]')].map((r) => [r.getAttribute('data-target'), r.textContent]);
    expect(rows).toEqual([
      ['instrument', 'FC042Reconnecting to the instrument…Give up'],
      ['chamber', 'Chamber 3Reconnecting to the accumulation chamber…Give up'],
    ]);
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).not.toBeNull();
  });

  it('Give up on the chamber row ends only the chamber loop', async () => {
    const s = services();
    act(() => useStore.getState().connect(instrument()));
    const loops = [failingLoop('instrument', 'FC042'), failingLoop('chamber', 'Chamber 3')];
    renderOverlay(s);
    const chamberRow = screen.getByRole('dialog').querySelector('[data-target="chamber"]')!;
    fireEvent.click(chamberRow.querySelector('button')!);
    await act(() => loops[1]);
    expect(isReconnecting('chamber')).toBe(false);
    expect(isReconnecting('instrument')).toBe(true);
    expect(s.endChamber).not.toHaveBeenCalled();
    expect(useStore.getState().instrument).not.toBeNull();
  });

  it('Give up on the instrument row with both reconnecting ends both loops, disconnects the chamber and forgets the instrument', async () => {
    const s = services();
    act(() => {
      useStore.getState().connect(instrument());
      useStore.setState({ peripherals: [chamber({ id: 'CH:01' })] });
    });
    const loops = [failingLoop('instrument', 'FC042'), failingLoop('chamber', 'Chamber 3')];
    renderOverlay(s);
    const instrumentRow = screen.getByRole('dialog').querySelector('[data-target="instrument"]')!;
    fireEvent.click(instrumentRow.querySelector('button')!);
    await act(() => Promise.all(loops));
    await act(async () => {});
    expect(isReconnecting('instrument')).toBe(false);
    expect(isReconnecting('chamber')).toBe(false);
    expect(s.endChamber).toHaveBeenCalledOnce();
    expect(useStore.getState().instrument).toBeNull();
    expect(useStore.getState().peripherals).toEqual([]);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it.each([
    ['a chamber that is not connected', chamber({ connected: false })],
    ['a chamber without an id', chamber({ id: null })],
  ])('Give up with %s still ends the chamber: a connection or a scan of it may be under way', async (_, slot) => {
    const s = services();
    act(() => {
      useStore.getState().connect(instrument());
      useStore.setState({ peripherals: [slot] });
    });
    const loop = failingLoop('instrument', 'FC042');
    renderOverlay(s);
    fireEvent.click(screen.getByRole('button', { name: 'Give up' }));
    await act(() => loop);
    await act(async () => {});
    expect(s.endChamber).toHaveBeenCalledOnce();
    expect(useStore.getState().instrument).toBeNull();
  });

  it('a failing chamber disconnect is logged and the instrument is still forgotten', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    const s = services();
    s.endChamber.mockRejectedValue(new Error('GATT busy'));
    act(() => {
      useStore.getState().connect(instrument());
      useStore.setState({ peripherals: [chamber()] });
    });
    const loop = failingLoop('instrument', 'FC042');
    renderOverlay(s);
    fireEvent.click(screen.getByRole('button', { name: 'Give up' }));
    await act(() => loop);
    await act(async () => {});
    expect(useStore.getState().instrument).toBeNull();
    expect(log).toHaveBeenCalled();
  });
});
