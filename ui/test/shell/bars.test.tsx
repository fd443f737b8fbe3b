import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { act, cleanup, fireEvent, screen, within } from '@testing-library/react';
import { useStore } from '@/lib/store';
import { BottomBar } from '@/shell/BottomBar';
import { bottomTabs } from '@/shell/tabs';
import { TopBar, topBarBatteryLevel } from '@/shell/TopBar';
import { instrument, recordUnsavedSample, renderAt, resetStores } from './helpers';

beforeEach(resetStores);
afterEach(cleanup);

describe('bottom tabs', () => {
  const active = (connected: boolean, path: string) =>
    bottomTabs(connected, false, path)
      .filter((t) => t.active)
      .map((t) => t.key);

  it.each([
    [false, '/', ['connect']],
    [true, '/device', ['device']],
    [true, '/', []],
    [false, '/live', ['live']],
    [false, '/campaigns', ['campaigns']],
    [false, '/campaign/7', []],
    [false, '/campaign-new', []],
    [false, '/archive', ['archive']],
    [false, '/review/3', []],
    [false, '/settings', ['settings']],
    [false, '/settings/', []],
  ])('connected %s on %j activates %j', (connected, path, keys) => {
    expect(active(connected, path)).toEqual(keys);
  });

  it('the first tab follows the connection; the order is fixed', () => {
    expect(bottomTabs(false, false, '/').map((t) => [t.key, t.labelKey, t.icon, t.route])).toEqual([
      ['connect', 'nav.connect', 'bluetooth', '/'],
      ['live', 'nav.live', 'activity', '/live'],
      ['campaigns', 'nav.campaigns', 'map', '/campaigns'],
      ['archive', 'nav.archive', 'archive', '/archive'],
      ['settings', 'nav.settings', 'settings', '/settings'],
    ]);
    expect(bottomTabs(true, false, '/').map((t) => [t.key, t.icon, t.route])[0]).toEqual(['device', 'cpu', '/device']);
  });

  it.each([
    [false, false, true],
    [false, true, false],
    [true, false, false],
    [true, true, false],
  ])('connected %s, unsaved %s: Live disabled %s; no other tab ever is', (connected, unsaved, liveDisabled) => {
    const tabs = bottomTabs(connected, unsaved, '/');
    expect(tabs.filter((t) => t.disabled).map((t) => t.key)).toEqual(liveDisabled ? ['live'] : []);
  });
});

describe('BottomBar', () => {
  it('without an instrument: "Connect" leads to "/", Live does nothing', () => {
    renderAt(<BottomBar />, '/settings');
    const tabs = screen.getAllByRole('tab');
    expect(tabs.map((t) => t.textContent)).toEqual(['Connect', 'Live', 'Campaigns', 'Archive', 'Settings']);
    expect(tabs[4].getAttribute('aria-selected')).toBe('true');
    expect(tabs[1].getAttribute('aria-disabled')).toBe('true');

    fireEvent.click(tabs[1]);
    expect(screen.getByTestId('path').textContent).toBe('/settings');
    fireEvent.click(tabs[0]);
    expect(screen.getByTestId('path').textContent).toBe('/');
  });

  it('with an instrument the first tab is "Device" and leads to "/device"; Live opens', () => {
    act(() => useStore.getState().connect(instrument()));
    renderAt(<BottomBar />, '/archive');
    const [first, live] = screen.getAllByRole('tab');
    expect(first.textContent).toBe('Device');
    fireEvent.click(first);
    expect(screen.getByTestId('path').textContent).toBe('/device');
    fireEvent.click(live);
    expect(screen.getByTestId('path').textContent).toBe('/live');
  });

  it('an unsaved acquisition keeps Live open without an instrument, and the tab pushes a history entry', () => {
    recordUnsavedSample();
    const { router } = renderAt(<BottomBar />, '/archive');
    fireEvent.click(screen.getByRole('tab', { name: /Live/ }));
    expect(screen.getByTestId('path').textContent).toBe('/live');
    act(() => void router.navigate(-1));
    expect(screen.getByTestId('path').textContent).toBe('/archive');
  });
});

describe('TopBar', () => {
  it('without an instrument: the grey dot and "No flux chamber connected"', () => {
    renderAt(<TopBar />);
    expect(screen.getByTestId('top-bar').textContent).toContain('Sluice');
    expect(screen.getByTestId('link-status').textContent).toBe('No flux chamber connected');
  });

  it.each([
    ['ble', 'bluetooth'],
    ['wifi', 'wifi'],
  ] as const)('a %s instrument: "Linked" with the %s icon, its name and sampling point', (connection, icon) => {
    act(() => useStore.getState().connect(instrument({ connection })));
    renderAt(<TopBar />);
    const status = screen.getByTestId('link-status');
    const pill = within(status).getByTestId('link-pill');
    expect(pill.textContent).toBe('Linked');
    expect(pill.querySelector('[data-icon]')?.getAttribute('data-icon')).toBe(icon);
    expect(status.textContent).toContain('FC042');
    expect(status.textContent).toContain('P7');
  });

  it.each([
    ['TARN', 13.2, true],
    ['Mireo', 15.5, true],
    ['Cuvelo', 13.2, false],
    ['TARN', 0, false],
  ] as const)('a %s at %s V shows a battery: %s', (model, volts, shown) => {
    act(() => useStore.getState().connect(instrument({ model, batteryPct: volts })));
    renderAt(<TopBar />);
    expect(screen.getByTestId('link-status').querySelector('[data-battery]') !== null).toBe(shown);
  });

  it('battery levels: absent reads as 0 (none), the range maps onto 0..1', () => {
    expect(topBarBatteryLevel({ model: 'TARN', batteryPct: undefined as unknown as number })).toBeNull();
    expect(topBarBatteryLevel({ model: 'TARN', batteryPct: 12.9 })).toBeCloseTo(0.5);
    expect(topBarBatteryLevel({ model: 'Cuvelo', batteryPct: 15 })).toBeNull();
  });

  it('without a sampling point only the name shows', () => {
    act(() => useStore.getState().connect(instrument({ samplingPoint: '' })));
    renderAt(<TopBar />);
    expect(screen.getByTestId('link-status').textContent).toBe('LinkedFC042');
  });
});
