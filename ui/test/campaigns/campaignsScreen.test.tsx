process.env.TZ = 'Europe/Rome';
import { act, cleanup, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import * as db from '@/lib/db';
import { listMapBudget, SCROLL_REST_MS } from '@/lib/map';
import { useSettingsStore } from '@/lib/settings';
import { useStore } from '@/lib/store';
import type { Campaign, CampaignParams } from '@/lib/types';
import { acquisition, freshStorage } from '../db/helpers';
import { fakeMapFactory } from '../support/fakeMap';
import { fakeIntersections, type FakeIntersections } from '../support/intersection';
import { renderCampaignRoutes, resetCampaignStore } from './render';

const params: CampaignParams = { pattern: 'grid', rows: 2, cols: 2, pointCount: 8, spacing: 25, orientation: 0, minPerPoint: 8, centerLat: 45, centerLon: 9 };

export function campaign(id: string, over: Partial<Campaign> = {}): Campaign {
  return { id, name: `Campaign ${id}`, operator: '', site: '', notes: '', startDate: new Date(2026, 2, 5, 10).getTime(), endDate: null, status: 'draft', params, points: [], ...over };
}

let io: FakeIntersections;
beforeEach(() => {
  freshStorage();
  resetCampaignStore();
  useSettingsStore.setState({ fluxUnit: 'g/m²/d' });
  io = fakeIntersections();
});
afterEach(() => {
  cleanup();
  io.restore();
});

const cards = () => screen.queryAllByTestId('campaign-card');
const card = (name: string) => cards().find((c) => within(c).queryByText(name))!;

describe('Campaigns screen', () => {
  it('with none: the empty state; the New campaign button opens the wizard', async () => {
    const fake = fakeMapFactory();
    const { router } = renderCampaignRoutes(fake, '/campaigns');
    expect(await screen.findByText('No campaigns yet')).toBeTruthy();
    expect(screen.getByText('Create a campaign to start mapping soil gas flux across a spatial grid.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'New campaign' }));
    await waitFor(() => expect(router.state.location.pathname).toBe('/campaign-new'));
  });

  it('lists the campaigns newest first with status, info line and dates; a card opens its campaign', async () => {
    await db.saveCampaign(campaign('old', { name: 'Old', operator: 'Ada', status: 'completed', startDate: new Date(2026, 0, 2).getTime(), endDate: new Date(2026, 1, 3).getTime() }));
    await db.saveCampaign(campaign('new', { name: 'New', status: 'active' }));
    // Both acquisitions lack a position: counted, but no measurement.
    await db.saveAcquisition(acquisition({ campaignId: 'new', latitude: 0, longitude: 0 }));
    await db.saveAcquisition(acquisition({ campaignId: 'new', latitude: 0, longitude: 0, samplingPoint: 'A2' }));
    const fake = fakeMapFactory();
    const { router } = renderCampaignRoutes(fake, '/campaigns');
    await waitFor(() => expect(cards()).toHaveLength(2));
    expect(cards().map((c) => within(c).getByRole('button').getAttribute('aria-label'))).toEqual(['New', 'Old']);
    await waitFor(() => expect(within(card('New')).getByTestId('card-info').textContent).toBe('Portable · 2 points'));
    expect(within(card('New')).getByText('No measurements yet')).toBeTruthy();
    expect(within(card('New')).getByTestId('status-badge').textContent).toBe('Active');
    expect(within(card('New')).getByTestId('card-dates').textContent).toBe('2026-03-05');
    expect(within(card('Old')).getByTestId('card-info').textContent).toBe('Portable · 0 points · Ada');
    expect(within(card('Old')).getByTestId('card-dates').textContent).toBe('2026-01-02 → 2026-02-03');
    expect(within(card('Old')).getByTestId('status-badge').textContent).toBe('Completed');
    fireEvent.click(within(card('Old')).getByRole('button'));
    await waitFor(() => expect(router.state.location.pathname).toBe('/campaign/old'));
  });

  it('two mappable streams: a switch whose choice is kept for the campaign; statistics in the unit of the settings', async () => {
    await db.saveCampaign(campaign('c'));
    const dims = [
      { id: '53a4', name: 'CO2', unit: 'ppm', kind: 'flux' as const },
      { id: '53af', name: 'CH4', unit: 'ppm', kind: 'flux' as const },
    ];
    const reg = (slope: number) => ({ slope, intercept: 0, r2: 1, numPoints: 2 });
    await db.saveAcquisition(acquisition({ campaignId: 'c', dimensions: dims, regressions: { '53a4': reg(1), '53af': reg(2) } }));
    await db.saveAcquisition(acquisition({ campaignId: 'c', dimensions: dims, regressions: { '53a4': reg(3), '53af': reg(4) }, latitude: 40.801 }));
    const fake = fakeMapFactory();
    renderCampaignRoutes(fake, '/campaigns');
    const tabs = await screen.findAllByRole('tab', { name: /^(CO2|CH4)$/ });
    expect(tabs.map((t) => t.textContent)).toEqual(['CO2', 'CH4']);
    expect(screen.getByText('g·m⁻²·d⁻¹')).toBeTruthy();
    const mean = () => screen.getByText('Mean').closest('div')!.parentElement!.querySelector('span[style*="monospace"]')!.textContent;
    const co2Mean = mean();
    fireEvent.click(tabs[1]);
    expect(useStore.getState().campaignParam).toEqual({ c: '53af' });
    expect(mean()).not.toBe(co2Mean);
    expect(mean()).toMatch(/^\d+\.\d$/);
  });

  /** The Campaigns screen with `count` campaigns of one measurement each; their map boxes. */
  async function listOfCards(count: number) {
    for (let i = 0; i < count; i++) {
      await db.saveCampaign(campaign(`c${i}`, { startDate: 1000 + i }));
      await db.saveAcquisition(acquisition({ campaignId: `c${i}` }));
    }
    const fake = fakeMapFactory({ loadStyleAtOnce: true });
    renderCampaignRoutes(fake, '/campaigns');
    await waitFor(() => expect(screen.getAllByTestId('card-map')).toHaveLength(count));
    return { fake, boxes: () => screen.getAllByTestId('card-map') };
  }

  it('at most 8 card maps live at once, those in view; the others keep their picture', async () => {
    const { fake, boxes } = await listOfCards(12);
    act(() => io.set(boxes(), true));
    await waitFor(() => expect(fake.live()).toHaveLength(8));
    expect(listMapBudget.live).toBe(8);
    for (const map of fake.live()) fake.idle(map);
    // The first five scroll far away: the waiting ones get their slots.
    act(() => io.set(boxes().slice(0, 5), false));
    await waitFor(() => expect(fake.live()).toHaveLength(7));
    expect(boxes().filter((b) => b.dataset.live !== undefined)).toHaveLength(7);
    // A map that has drawn leaves its picture when it goes.
    const faraway = boxes()[0];
    expect(faraway.querySelector('img')).toBeTruthy();
    cleanup();
    expect(listMapBudget.live).toBe(0);
  });

  it('while the list scrolls no card map is made or taken away; at rest the cards in view get theirs over their pictures', async () => {
    const { fake, boxes } = await listOfCards(9);
    act(() => io.set(boxes().slice(0, 3), true));
    await waitFor(() => expect(fake.live()).toHaveLength(3));
    for (const map of fake.live()) fake.idle(map);
    const scroll = () =>
      act(() => {
        for (const target of [document.querySelector('[data-screen="scroll"]'), document]) target?.dispatchEvent(new Event('scroll'));
      });
    scroll();
    act(() => {
      io.set(boxes().slice(0, 3), false);
      io.set(boxes().slice(3, 6), true);
    });
    // Still scrolling a while later: the first three keep their maps, the three now in view wait.
    for (let i = 0; i < 3; i++) {
      await act(() => new Promise((r) => setTimeout(r, SCROLL_REST_MS / 3)));
      scroll();
      expect(fake.maps).toHaveLength(3);
      expect(fake.live()).toHaveLength(3);
    }
    await waitFor(() => expect(fake.maps).toHaveLength(6), { timeout: 10 * SCROLL_REST_MS });
    expect(fake.maps.slice(0, 3).every((m) => m.destroyed)).toBe(true);
    expect(boxes().map((b) => [b.dataset.live !== undefined, b.querySelector('img') !== null])).toEqual([
      [false, true],
      [false, true],
      [false, true],
      [true, false],
      [true, false],
      [true, false],
      [false, false],
      [false, false],
      [false, false],
    ]);
    // Back in view at rest: the map is made again over the picture it left.
    act(() => io.set(boxes().slice(0, 1), true));
    await waitFor(() => expect(fake.maps).toHaveLength(7));
    expect(boxes()[0].dataset.live).toBeDefined();
    expect(boxes()[0].querySelector('img')).toBeTruthy();
  });
});
