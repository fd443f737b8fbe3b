import { beforeEach, describe, expect, it } from 'vitest';
import { act, renderHook } from '@testing-library/react';
import { en, it as itTable } from '@/i18n';
import { useOnboardingStore } from '@/lib/settings';
import { ringBox, routeToScreenKey, scrollDistance, TOURS, tourOf, useActiveTour } from '@/onboarding';
import { resetTours } from './harness';

function lookup(table: unknown, key: string): unknown {
  return key.split('.').reduce<unknown>((node, name) => (node as Record<string, unknown> | undefined)?.[name], table);
}

describe('tour table', () => {
  it('six screens, each tour at version 1 with its targets in order', () => {
    const targets = Object.fromEntries(Object.entries(TOURS).map(([key, tour]) => [key, tour.steps.map((s) => s.targetId)]));
    expect(targets).toEqual({
      connect: ['connect.hero', 'connect.tabs', 'connect.discovery'],
      device: ['device.hero', 'device.acquisition', 'device.sensors'],
      live: ['live.controls', 'live.chart', 'live.stats'],
      campaigns: ['campaigns.header', 'campaigns.list'],
      archive: ['archive.import', 'archive.filters', 'archive.list'],
      settings: ['settings.nav', 'settings.content'],
    });
    expect(new Set(Object.values(TOURS).map((t) => t.version))).toEqual(new Set([1]));
    expect(TOURS.connect.steps.map((s) => s.placement)).toEqual(['bottom', 'bottom', 'top']);
  });

  it('every step has its title and body in both string tables', () => {
    const missing: string[] = [];
    for (const tour of Object.values(TOURS)) {
      for (const step of tour.steps) {
        expect(step.titleKey).toBe(`onboarding.${step.targetId}.title`);
        expect(step.bodyKey).toBe(`onboarding.${step.targetId}.body`);
        for (const [lang, table] of [['en', en], ['it', itTable]] as const) {
          for (const key of [step.titleKey, step.bodyKey]) {
            if (typeof lookup(table, key) !== 'string') missing.push(`${lang}:${key}`);
          }
        }
      }
    }
    expect(missing).toEqual([]);
    expect(lookup(en, TOURS.archive.steps[1].titleKey)).toBe('Filter & act');
  });

  it.each([
    ['/', 'connect'],
    ['/device', 'device'],
    ['/live', 'live'],
    ['/campaigns', 'campaigns'],
    ['/archive', 'archive'],
    ['/settings', 'settings'],
    ['/campaign/7', null],
    ['/review/3', null],
    ['/campaign-new', null],
    ['/device-config', null],
    ['/settings/', null],
    ['/constructor', null],
    ['', null],
  ])('route %j → %s', (path, key) => {
    expect(routeToScreenKey(path)).toBe(key);
  });

  it('no tour for an unknown or inherited key', () => {
    expect(tourOf(null)).toBeNull();
    expect(tourOf('review')).toBeNull();
    expect(tourOf('toString')).toBeNull();
    expect(tourOf('live')).toBe(TOURS.live);
  });
});

describe('geometry', () => {
  // Scroller from 100 to 600 in the window: targets must end up between 190 and 510.
  const scroller = { top: 100, height: 500 };
  it.each([
    ['inside the margins', 200, 100, 0],
    ['exactly at the top margin', 190, 50, 0],
    ['exactly at the bottom margin', 460, 50, 0],
    ['above the top margin', 150, 50, -40],
    ['scrolled off the top', -300, 50, -490],
    ['below the bottom margin', 480, 50, 20],
    ['far below', 1200, 80, 770],
    // A target taller than the room between the margins is aligned to the top margin.
    ['taller than the room', 120, 600, -70],
  ])('scroll distance, target %s', (_, top, height, distance) => {
    expect(scrollDistance(scroller, { top, height })).toBe(distance);
  });

  it.each([
    ['in the middle', { x: 20, y: 200, width: 300, height: 100 }, { top: 194, left: 14, width: 312, height: 112 }],
    ['under the top bar', { x: 0, y: 30, width: 100, height: 100 }, { top: 52, left: -6, width: 112, height: 84 }],
    ['over the bottom bar', { x: 10, y: 650, width: 50, height: 100 }, { top: 644, left: 4, width: 62, height: 72 }],
    ['wholly behind the bottom bar', { x: 10, y: 740, width: 50, height: 20 }, { top: 734, left: 4, width: 62, height: 0 }],
  ])('ring %s', (_, target, box) => {
    expect(ringBox(target, 768)).toEqual(box);
  });

  it('the ring keeps clear of safe-area insets as well', () => {
    expect(ringBox({ x: 0, y: 0, width: 10, height: 800 }, 768, { top: 20, bottom: 30 })).toMatchObject({ top: 72, height: 686 - 72 });
  });
});

describe('useActiveTour', () => {
  beforeEach(resetTours);
  const hook = () => renderHook(() => useActiveTour());

  it('without a tour: no step, nothing to count', () => {
    const { result } = hook();
    expect(result.current).toMatchObject({ activeTour: null, step: null, stepIndex: 0, total: 0 });
  });

  it('walks a tour forward and back; Done on the last step marks it seen and ends it', () => {
    const { result } = hook();
    act(() => useOnboardingStore.getState().startTour('connect'));
    expect(result.current).toMatchObject({ stepIndex: 0, total: 3, isFirst: true, isLast: false });
    expect(result.current.step?.targetId).toBe('connect.hero');
    act(() => result.current.prev());
    expect(result.current.stepIndex).toBe(0);
    act(() => result.current.next());
    act(() => result.current.next());
    expect(result.current).toMatchObject({ stepIndex: 2, isFirst: false, isLast: true });
    act(() => result.current.prev());
    expect(result.current.step?.targetId).toBe('connect.tabs');
    act(() => result.current.next());
    act(() => result.current.next());
    expect(result.current.activeTour).toBeNull();
    expect(useOnboardingStore.getState().seen).toEqual({ connect: 1 });
  });

  it('skip marks the running tour seen at its version and keeps the others', () => {
    useOnboardingStore.setState({ seen: { live: 1 } });
    const { result } = hook();
    act(() => useOnboardingStore.getState().startTour('archive'));
    act(() => result.current.skip());
    expect(useOnboardingStore.getState()).toMatchObject({ activeTour: null, stepIndex: 0, seen: { live: 1, archive: 1 } });
  });

  it('a stored step beyond the tour is held to its last step', () => {
    useOnboardingStore.setState({ activeTour: 'settings', stepIndex: 7 });
    const { result } = hook();
    expect(result.current).toMatchObject({ stepIndex: 1, isLast: true });
    expect(result.current.step?.targetId).toBe('settings.content');
    act(() => result.current.next());
    expect(useOnboardingStore.getState()).toMatchObject({ activeTour: null, seen: { settings: 1 } });
  });

  it('an unknown tour id shows nothing and skipping it marks nothing', () => {
    useOnboardingStore.setState({ activeTour: 'review', stepIndex: 0 });
    const { result } = hook();
    expect(result.current).toMatchObject({ step: null, total: 0 });
    act(() => result.current.skip());
    expect(useOnboardingStore.getState()).toMatchObject({ activeTour: null, seen: {} });
  });
});
