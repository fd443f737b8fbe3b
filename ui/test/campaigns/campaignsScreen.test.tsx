process.env.TZ = 'Europe/Rome';
import { act, cleanup, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import * as db from '@/lib/db';
import { SCROLL_REST_MS, SIZE_REST_MS } from '@/lib/map';
import { useSettingsStore } from '@/lib/settings';
import { useStore } from '@/lib/store';
import type { Campaign, CampaignParams } from '@/lib/types';
import { acquisition, freshStorage } from '../db/helpers';
import { drawnOnto, fakeMapFactory } from '../support/fakeMap';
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
    // The picture's own box is the one watched for being in view.
    return { fake, boxes: () => screen.getAllByTestId('card-map').map((b) => within(b).getByTestId('flux-heatmap')) };
  }

  /** What the box shows of its picture: the copy of the map (a canvas) at first, then an image of it. */
  const shown = (box: HTMLElement) => box.querySelector<HTMLElement>('[data-testid="map-picture"] > *');
  const picture = (box: HTMLElement) => shown(box) !== null;
  const imageOf = async (box: HTMLElement) => {
    await waitFor(() => expect(shown(box)?.tagName).toBe('IMG'));
    return (shown(box) as HTMLImageElement).src;
  };
  const drawnPictures = (fake: ReturnType<typeof fakeMapFactory>) => fake.callsOf('fitBounds', fake.maps[0]).length;

  it('the cards in view get their pictures in turn from one shared map, drawn again only when what they show changes', async () => {
    const { fake, boxes } = await listOfCards(12);
    act(() => io.set(boxes().slice(0, 5), true));
    for (let i = 0; i < 5; i++) {
      // One picture at a time: the next is drawn once the one before has settled.
      await waitFor(() => expect(drawnPictures(fake)).toBe(i + 1));
      expect(boxes().filter(picture)).toHaveLength(i);
      fake.idle();
      await waitFor(() => expect(picture(boxes()[i]!)).toBe(true));
    }
    expect(fake.maps).toHaveLength(1);
    expect(fake.maps[0]!.init).toMatchObject({ style: 'terrain', interactive: false, still: true });
    expect(boxes().slice(5).map(picture)).toEqual(Array(7).fill(false));
    const first = await imageOf(boxes()[0]!);
    expect(first).toMatch(/^blob:/);
    // Out of view and back: the picture it has still shows the same, so none is drawn.
    act(() => io.set(boxes().slice(0, 2), false));
    act(() => io.set(boxes().slice(0, 2), true));
    await act(() => new Promise((r) => setTimeout(r, 50)));
    expect(drawnPictures(fake)).toBe(5);
    // A new measurement on the first card (the newest campaign): its picture is drawn again.
    await db.saveAcquisition(acquisition({ campaignId: 'c11', latitude: 45.01 }));
    await act(() => useStore.getState().loadCampaignAcquisitions());
    await waitFor(() => expect(drawnPictures(fake)).toBe(6));
    fake.idle();
    await waitFor(() => expect(shown(boxes()[0]!)?.tagName).toBe('CANVAS'));
    expect(await imageOf(boxes()[0]!)).not.toBe(first);
    expect(fake.maps).toHaveLength(1);
  });

  it('while the list scrolls no picture is drawn; at rest those in view are, and one that left the view before its turn is not', async () => {
    const { fake, boxes } = await listOfCards(9);
    act(() => io.set(boxes().slice(0, 1), true));
    await waitFor(() => expect(drawnPictures(fake)).toBe(1));
    fake.idle();
    const scroll = () =>
      act(() => {
        for (const target of [document.querySelector('[data-screen="scroll"]'), document]) target?.dispatchEvent(new Event('scroll'));
      });
    scroll();
    act(() => {
      io.set(boxes().slice(0, 1), false);
      io.set(boxes().slice(3, 6), true);
    });
    for (let i = 0; i < 3; i++) {
      await act(() => new Promise((r) => setTimeout(r, SCROLL_REST_MS / 3)));
      scroll();
      expect(drawnPictures(fake)).toBe(1);
    }
    await waitFor(() => expect(drawnPictures(fake)).toBe(2), { timeout: 10 * SCROLL_REST_MS });
    // Box 4 leaves the view at rest while box 3 is drawn: its turn never comes.
    act(() => io.set(boxes().slice(4, 5), false));
    fake.idle();
    await waitFor(() => expect(drawnPictures(fake)).toBe(3));
    fake.idle();
    await waitFor(() => expect(picture(boxes()[5]!)).toBe(true));
    expect(boxes().map(picture)).toEqual([true, false, false, true, false, true, false, false, false]);
    await act(() => new Promise((r) => setTimeout(r, 50)));
    expect(drawnPictures(fake)).toBe(3);
  });

  it('base tiles held: a card shows its overlays from the first frame after the style has loaded, as a live map does', async () => {
    const { fake, boxes } = await listOfCards(2);
    act(() => io.set(boxes(), true));
    await waitFor(() => expect(drawnPictures(fake)).toBe(1));
    // No idle ever comes: the tiles are still loading.
    fake.frame();
    await waitFor(() => expect(picture(boxes()[0]!)).toBe(true));
    // The picture shown is that frame's, with the card's surface drawn onto it.
    expect(fake.maps[0]!.taken).toHaveLength(1);
    expect(drawnOnto(fake.maps[0]!.taken[0]).map((d) => d.op)).toContain('fillRect');
    // The next card does not wait behind the first one's tiles.
    await waitFor(() => expect(drawnPictures(fake)).toBe(2));
    fake.frame();
    await waitFor(() => expect(picture(boxes()[1]!)).toBe(true));
    const early = await Promise.all(boxes().map(imageOf));
    // The tiles come: each card gets its whole picture in turn.
    fake.idle();
    await waitFor(() => expect(drawnPictures(fake)).toBe(3));
    fake.frame();
    fake.idle();
    expect(fake.maps[0]!.taken).toHaveLength(4);
    const images = () => boxes().map((b) => shown(b)?.getAttribute('src') ?? null);
    await waitFor(() => expect(images().every((src, i) => src !== null && src !== early[i])).toBe(true));
  });

  it('a resized card gets a picture at its new size', async () => {
    const widths = new Map<Element, number>();
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
      const width = widths.get(this) ?? (this.dataset.testid === 'flux-heatmap' ? 300 : 0);
      return { x: 0, y: 0, left: 0, top: 0, right: width, bottom: 160, width, height: width ? 160 : 0, toJSON: () => ({}) } as DOMRect;
    });
    const resized: ResizeObserverCallback[] = [];
    const original = globalThis.ResizeObserver;
    globalThis.ResizeObserver = class {
      constructor(private cb: ResizeObserverCallback) {
        resized.push(cb);
      }
      observe() {}
      unobserve() {}
      disconnect() {
        resized.splice(resized.indexOf(this.cb), 1);
      }
    } as unknown as typeof ResizeObserver;
    try {
      const { fake, boxes } = await listOfCards(1);
      act(() => io.set(boxes(), true));
      await waitFor(() => expect(drawnPictures(fake)).toBe(1));
      fake.idle();
      await waitFor(() => expect(shown(boxes()[0]!)?.getAttribute('width')).toBe('300'));
      widths.set(boxes()[0]!, 420);
      act(() => resized.forEach((cb) => cb([], {} as ResizeObserver)));
      await waitFor(() => expect(drawnPictures(fake)).toBe(2), { timeout: 10 * SIZE_REST_MS });
      expect(fake.maps[0]!.init.container.style.width).toBe('420px');
      fake.idle();
      await waitFor(() => expect(shown(boxes()[0]!)?.getAttribute('width')).toBe('420'));
    } finally {
      globalThis.ResizeObserver = original;
      vi.restoreAllMocks();
    }
  });
});
