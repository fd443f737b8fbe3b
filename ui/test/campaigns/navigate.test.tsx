import { act, cleanup, fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import * as campaignLib from '@/lib/campaign';
import * as db from '@/lib/db';
import { useStore } from '@/lib/store';
import type { Campaign, CampaignParams } from '@/lib/types';
import NavigateRoute from '@/routes/campaign-navigate/[id]';
import { NextPointBanner } from '@/screens/campaign';
import { acquisition, freshStorage } from '../db/helpers';
import { applyThemeSetting, darkTheme, useThemeEngine } from '@/theme';
import { fakeMapFactory, pointsOf } from '../support/fakeMap';
import { stubGeolocation } from '../map/render';
import { renderCampaignRoutes, resetCampaignStore } from './render';

const grid: CampaignParams = { pattern: 'grid', rows: 2, cols: 2, pointCount: 8, spacing: 25, orientation: 0, minPerPoint: 8, centerLat: 45, centerLon: 9 };
const campaign = (id: string, over: Partial<Campaign> = {}): Campaign => ({
  id, name: `Campaign ${id}`, operator: '', site: '', notes: '', startDate: 1000, endDate: null, status: 'active', params: grid, points: [], ...over,
});

beforeEach(() => {
  freshStorage();
  resetCampaignStore();
});
afterEach(() => {
  cleanup();
  useThemeEngine.setState({ adaptive: true, selected: 'light', systemScheme: 'light' });
  Object.defineProperty(navigator, 'geolocation', { value: undefined, configurable: true });
  vi.restoreAllMocks();
});

const openNavigate = (id: string) => renderCampaignRoutes(fakeMapFactory(), `/campaign-navigate/${id}`, { navigate: <NavigateRoute /> });

describe('Navigate screen', () => {
  it('leads to the first unsampled point; without a position: spinner and the permission hint', async () => {
    await db.saveCampaign(campaign('c', { status: 'paused' }));
    await db.saveAcquisition(acquisition({ campaignId: 'c', samplingPoint: 'A1' }));
    openNavigate('c');
    expect((await screen.findByTestId('navigate-label')).textContent).toBe('A2');
    expect(screen.getByText('Point 2 of 4')).toBeTruthy();
    expect(screen.getByText('3 remaining')).toBeTruthy();
    expect(screen.getByTestId('navigate-panel').querySelector('[data-spinner]')).toBeTruthy();
    expect(screen.getByTestId('navigate-hint').textContent).toBe('Location permission is required to guide you to the point.');
  });

  it('with a position: distance, compass point and bearing; a later position moves them', async () => {
    await db.saveCampaign(campaign('c'));
    const geo = stubGeolocation(() => ({ lat: 45, lon: 9 }));
    openNavigate('c');
    await screen.findByTestId('navigate-label');
    // The permission is asked by a first reading; then the position is watched.
    await act(async () => geo.answerPending());
    await waitFor(() => expect(geo.watching()).toBe(1));
    const a1 = campaignLib.planPoints(grid)[0];
    act(() => geo.move({ lat: a1.lat - 0.001, lon: a1.lon }));
    expect(screen.getByTestId('navigate-guidance').textContent).toBe('111 mN · 0°');
    expect(screen.getByTestId('navigate-hint').textContent).toBe('Start the acquisition as usual — point A1 will be pre-filled.');
    act(() => geo.move({ lat: a1.lat, lon: a1.lon + 0.02 }));
    expect(screen.getByTestId('navigate-guidance').textContent).toMatch(/^1\.6 kmW · 27\d°$/);
  });

  it.each<[string, () => void]>([
    ['the setting', () => applyThemeSetting('dark')],
    ['the system, followed by the adaptive theme', () => useThemeEngine.getState().setSystemScheme('dark')],
  ])('a theme change by %s: the target, the position and the line stay drawn, in the new colours', async (_how, toDark) => {
    useThemeEngine.setState({ adaptive: true, selected: 'light', systemScheme: 'light' });
    await db.saveCampaign(campaign('c'));
    const geo = stubGeolocation(() => ({ lat: 45, lon: 9 }));
    const fake = fakeMapFactory();
    renderCampaignRoutes(fake, '/campaign-navigate/c', { navigate: <NavigateRoute /> });
    await screen.findByTestId('navigate-label');
    await waitFor(() => expect(fake.maps).toHaveLength(1));
    fake.loadStyle();
    await act(async () => geo.answerPending());
    await waitFor(() => expect(geo.watching()).toBe(1));
    act(() => geo.move({ lat: 44.999, lon: 9 }));
    const a1 = campaignLib.planPoints(grid)[0];
    const drawn = () => ({
      target: pointsOf(fake.last().data.get('way-target')),
      position: pointsOf(fake.last().data.get('way-position')),
      line: (fake.last().data.get('way-line')?.features ?? []).map((f) => (f as { geometry: { coordinates: number[][] } }).geometry.coordinates),
    });
    const before = drawn();
    expect(before).toEqual({ target: [[a1.lat, a1.lon]], position: [[44.999, 9]], line: [[[9, 44.999], [a1.lon, a1.lat]]] });
    const fits = fake.callsOf('fitBounds').length;
    act(toDark);
    expect(drawn()).toEqual(before);
    const paint = (id: string) => fake.callsOf('addLayer').filter((c) => c.layer.id === id).at(-1)!.layer.paint;
    expect(paint('way-target')['circle-color']).toBe(darkTheme.accent);
    expect(paint('way-position')['circle-color']).toBe(darkTheme.colors.info);
    expect(paint('way-line')['line-color']).toBe(darkTheme.accent);
    // The same map, and the operator's view left alone.
    expect(fake.maps).toHaveLength(1);
    expect(fake.callsOf('fitBounds')).toHaveLength(fits);
  });

  it('follows the store after a save: the next unsampled point becomes the target', async () => {
    await db.saveCampaign(campaign('c'));
    openNavigate('c');
    expect((await screen.findByTestId('navigate-label')).textContent).toBe('A1');
    await db.saveAcquisition(acquisition({ campaignId: 'c', samplingPoint: 'A1' }));
    await act(() => useStore.getState().loadCampaignAcquisitions());
    expect(screen.getByTestId('navigate-label').textContent).toBe('A2');
  });

  it.each<[string, Partial<Campaign> | null]>([
    ['all points sampled', {}],
    ['a free plan', { params: { ...grid, pattern: 'free' } }],
    ['an unplaced plan', { params: { ...grid, centerLat: 0, centerLon: 0 } }],
    ['no such campaign', null],
  ])('%s: "All plan points sampled"', async (name, over) => {
    if (over) await db.saveCampaign(campaign('c', over));
    if (name === 'all points sampled') {
      for (const p of ['A1', 'A2', 'B1', 'B2']) await db.saveAcquisition(acquisition({ campaignId: 'c', samplingPoint: p }));
    }
    openNavigate('c');
    expect(await screen.findByText('All plan points sampled')).toBeTruthy();
    expect(screen.getByText('Every planned sampling point for this campaign has an acquisition.')).toBeTruthy();
  });
});

describe('NextPointBanner', () => {
  it('follows the active campaign with the latest start; pressing it opens Navigate', async () => {
    await db.saveCampaign(campaign('a', { name: 'Older', startDate: 1 }));
    await db.saveCampaign(campaign('b', { name: 'Newer', startDate: 2, status: 'draft' }));
    const view = renderCampaignRoutes(fakeMapFactory(), '/campaign/x', { campaign: <NextPointBanner /> });
    expect((await screen.findByTestId('next-point-line')).textContent).toBe('Next: A1');
    expect(screen.getByText('Older · 4 remaining')).toBeTruthy();
    await act(() => useStore.getState().setCampaignStatus('b', 'active'));
    expect(screen.getByText('Newer · 4 remaining')).toBeTruthy();
    fireEvent.click(screen.getByTestId('next-point-banner'));
    await waitFor(() => expect(view.router.state.location.pathname).toBe('/campaign-navigate/b'));
  });

  it('shows nothing without an active campaign or without a next point; with a position, distance and compass', async () => {
    await db.saveCampaign(campaign('a', { status: 'paused' }));
    renderCampaignRoutes(fakeMapFactory(), '/campaign/x', { campaign: <NextPointBanner /> });
    await waitFor(() => expect(useStore.getState().campaignsLoaded).toBe(true));
    expect(screen.queryByTestId('next-point-banner')).toBeNull();
    cleanup();
    const geo = stubGeolocation(() => ({ lat: 45, lon: 9 }));
    await db.saveCampaign(campaign('a'));
    renderCampaignRoutes(fakeMapFactory(), '/campaign/x', { campaign: <NextPointBanner /> });
    await screen.findByTestId('next-point-banner');
    await act(async () => geo.answerPending());
    await waitFor(() => expect(geo.watching()).toBe(1));
    const a1 = campaignLib.planPoints(grid)[0];
    act(() => geo.move({ lat: a1.lat, lon: a1.lon - 0.001 }));
    expect(screen.getByTestId('next-point-line').textContent).toBe('Next: A1 · 79 m E');
  });

  it('100 saves on an active 10 000-point plan lay the plan out once', async () => {
    const big = { ...grid, rows: 50, cols: 200 };
    useStore.setState({ campaigns: [campaign('big', { params: big })], campaignsLoaded: true });
    const laidOut = campaignLib.planPoints(big);
    for (let i = 0; i < 100; i++) {
      const s = useStore.getState();
      const next = campaignLib.nextPlanPoint(s.campaigns[0], s.campaignAcquisitions.big ?? []);
      expect(next?.total).toBe(10000);
      useStore.setState({ campaignAcquisitions: { big: [...(s.campaignAcquisitions.big ?? []), { ...acquisition({ samplingPoint: next!.point.label }), id: i }] } });
    }
    expect(campaignLib.nextPlanPoint(useStore.getState().campaigns[0], useStore.getState().campaignAcquisitions.big)!.index).toBe(101);
    // Every lay-out makes a new list: the same list after 100 saves means it was laid out once.
    expect(campaignLib.planPoints({ ...big })).toBe(laidOut);
  });
});
