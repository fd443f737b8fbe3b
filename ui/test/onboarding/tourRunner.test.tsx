import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, screen, within } from '@testing-library/react';
import { useOnboardingStore } from '@/lib/settings';
import { AUTO_START_DELAY_MS, MAX_REMEASURES, REMEASURE_DELAY_MS, TOURS } from '@/onboarding';
import { card, cardButtons, cardTitle, installLayout, layout, resetTours, ring, startAt, tourState } from './harness';

const advance = (ms: number) => act(() => void vi.advanceTimersByTime(ms));
const pressOnCard = (name: string) => fireEvent.click(within(card()!).getByRole('button', { name }));
const help = () => screen.queryByTestId('tour-help');

let rects: ReturnType<typeof installLayout>;
beforeEach(() => {
  resetTours();
  vi.useFakeTimers();
  rects = installLayout();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('automatic start', () => {
  it('the first visit of "/archive" starts the archive tour after 600 ms', () => {
    startAt('/archive');
    advance(AUTO_START_DELAY_MS - 1);
    expect(card()).toBeNull();
    expect(tourState().activeTour).toBeNull();
    advance(1);
    expect(tourState()).toMatchObject({ activeTour: 'archive', stepIndex: 0 });
    expect(cardTitle()).toBe('Import data');
  });

  it('leaving the screen within 600 ms starts nothing, and the next screen waits its own 600 ms', () => {
    const app = startAt('/archive');
    advance(500);
    act(() => void app.router.navigate('/campaign/7'));
    advance(5000);
    expect(tourState().activeTour).toBeNull();
    act(() => void app.router.navigate('/campaigns'));
    advance(599);
    expect(tourState().activeTour).toBeNull();
    advance(1);
    expect(tourState().activeTour).toBe('campaigns');
  });

  it('a seen tour does not start again; a raised version makes it start on the next visit', () => {
    useOnboardingStore.setState({ seen: { archive: 1 } });
    const app = startAt('/archive');
    advance(2000);
    expect(tourState().activeTour).toBeNull();

    const version = TOURS.archive.version;
    TOURS.archive.version = version + 1;
    try {
      act(() => void app.router.navigate('/campaign/7'));
      act(() => void app.router.navigate('/archive'));
      advance(AUTO_START_DELAY_MS);
      expect(tourState().activeTour).toBe('archive');
      pressOnCard('Skip');
      expect(tourState().seen.archive).toBe(version + 1);
    } finally {
      TOURS.archive.version = version;
    }
  });

  it('does not replace a tour of the screen started during the wait', () => {
    startAt('/archive');
    advance(300);
    fireEvent.click(help()!);
    pressOnCard('Next');
    advance(2000);
    expect(tourState()).toMatchObject({ activeTour: 'archive', stepIndex: 1 });
  });

  it('paths without a tour start nothing and hide the help button', () => {
    startAt('/campaign/7');
    advance(5000);
    expect(tourState().activeTour).toBeNull();
    expect(help()).toBeNull();
  });

  it('seen tours survive a restart of the store: restored from storage, they do not start again', () => {
    const app = startAt('/');
    advance(AUTO_START_DELAY_MS);
    pressOnCard('Skip');
    expect(JSON.parse(localStorage.getItem('sluice-onboarding')!)).toEqual({ state: { seen: { connect: 1 } }, version: 0 });
    app.unmount();

    // A restart: the memory starts empty and the store reads back what storage holds.
    const stored = localStorage.getItem('sluice-onboarding')!;
    useOnboardingStore.setState({ seen: {} });
    localStorage.setItem('sluice-onboarding', stored);
    void useOnboardingStore.persist.rehydrate();
    startAt('/');
    advance(2000);
    expect(tourState()).toMatchObject({ activeTour: null, seen: { connect: 1 } });
  });
});

describe('card and steps', () => {
  it('steps through the connect tour with the controls of each step', () => {
    startAt('/');
    advance(AUTO_START_DELAY_MS);
    const dots = () => Array.from(screen.getByTestId('coachmark-dots').children) as HTMLElement[];

    expect(cardTitle()).toBe('Welcome to Sluice');
    expect(card()!.textContent).toContain('Start by connecting one.');
    expect(cardButtons()).toEqual(['Skip', 'Next']);
    expect(dots().map((d) => d.style.width)).toEqual(['16px', '6px', '6px']);

    pressOnCard('Next');
    expect(cardTitle()).toBe('Choose how to connect');
    expect(cardButtons()).toEqual(['Back', 'Skip', 'Next']);
    expect(dots().map((d) => d.style.width)).toEqual(['6px', '16px', '6px']);

    pressOnCard('Next');
    expect(cardTitle()).toBe('Find your instrument');
    expect(cardButtons()).toEqual(['Back', 'Done']);

    pressOnCard('Back');
    expect(cardTitle()).toBe('Choose how to connect');
    pressOnCard('Next');
    pressOnCard('Done');
    expect(card()).toBeNull();
    expect(tourState()).toMatchObject({ activeTour: null, seen: { connect: 1 } });
  });

  it('"Skip" on step 1 of the connect tour marks it seen: no start on the next visit, but the help button starts it', () => {
    const app = startAt('/');
    advance(AUTO_START_DELAY_MS);
    pressOnCard('Skip');
    expect(tourState()).toMatchObject({ activeTour: null, seen: { connect: 1 } });

    act(() => void app.router.navigate('/campaign/7'));
    act(() => void app.router.navigate('/'));
    advance(2000);
    expect(card()).toBeNull();

    fireEvent.click(help()!);
    expect(tourState()).toMatchObject({ activeTour: 'connect', stepIndex: 0 });
    pressOnCard('Next');
    fireEvent.click(help()!);
    // The help button always starts from the first step.
    expect(tourState().stepIndex).toBe(0);
    pressOnCard('Skip');
    expect(tourState().seen).toEqual({ connect: 1 });
  });

  it('leaving the screen closes its tour, unseen: the next screen starts its own, and the first starts again on return', () => {
    const app = startAt('/');
    advance(AUTO_START_DELAY_MS);
    pressOnCard('Next');
    act(() => void app.router.navigate('/archive'));
    expect(card()).toBeNull();
    expect(tourState()).toMatchObject({ activeTour: null, seen: {} });
    advance(AUTO_START_DELAY_MS);
    expect(cardTitle()).toBe('Import data');

    // A path without a tour closes the running one as well.
    act(() => void app.router.navigate('/campaign/7'));
    expect(card()).toBeNull();
    act(() => void app.router.navigate('/'));
    advance(AUTO_START_DELAY_MS);
    expect(tourState()).toMatchObject({ activeTour: 'connect', stepIndex: 0, seen: {} });
    expect(cardTitle()).toBe('Welcome to Sluice');
  });

  it('the texts follow the language', async () => {
    const { i18n } = await import('@/i18n');
    startAt('/archive');
    advance(AUTO_START_DELAY_MS);
    await act(() => i18n.changeLanguage('it'));
    expect(cardButtons()).toEqual(['Salta', 'Avanti']);
  });
});

describe('ring and measuring', () => {
  it('rings a laid-out target 6 px outside it, and takes no touches', () => {
    layout.set('archive.import', { x: 16, y: 120, width: 300, height: 80 });
    startAt('/archive');
    advance(AUTO_START_DELAY_MS);
    const r = ring()!;
    expect([r.style.top, r.style.left, r.style.width, r.style.height]).toEqual(['114px', '10px', '312px', '92px']);
    expect(r.style.pointerEvents).toBe('none');
    expect(screen.getByTestId('coachmark-overlay').style.pointerEvents).toBe('none');
  });

  it('a step whose target is not rendered shows its card at once and, after ten retries 80 ms apart, no ring', () => {
    startAt('/', ['connect.hero']);
    advance(AUTO_START_DELAY_MS);
    pressOnCard('Next');
    expect(cardTitle()).toBe('Choose how to connect');
    expect(ring()).toBeNull();
    // Each attempt that finds nothing leaves one pending retry, until the tenth.
    expect(vi.getTimerCount()).toBe(1);
    advance(REMEASURE_DELAY_MS * (MAX_REMEASURES - 1));
    expect(vi.getTimerCount()).toBe(1);
    advance(REMEASURE_DELAY_MS);
    expect(vi.getTimerCount()).toBe(0);
    expect(ring()).toBeNull();
    expect(card()).not.toBeNull();
  });

  it('a target laid out during the retries gets its ring at the next one', () => {
    startAt('/archive');
    advance(AUTO_START_DELAY_MS);
    advance(REMEASURE_DELAY_MS * 3);
    expect(ring()).toBeNull();
    layout.set('archive.import', { x: 0, y: 300, width: 100, height: 40 });
    advance(REMEASURE_DELAY_MS - 1);
    expect(ring()).toBeNull();
    advance(1);
    expect(ring()!.style.top).toBe('294px');
    expect(vi.getTimerCount()).toBe(0);
  });

  it('remeasures a target outside the window until it is inside, at most ten times', () => {
    const height = window.innerHeight;
    layout.set('archive.import', { x: 0, y: height + 200, width: 100, height: 40 });
    startAt('/archive');
    advance(AUTO_START_DELAY_MS);
    const asks = () => rects.mock.contexts.filter((el) => (el as HTMLElement).dataset.coachmark === 'archive.import').length;
    const first = asks();
    advance(REMEASURE_DELAY_MS * 3);
    expect(asks() - first).toBe(3);
    // The scroll has landed.
    layout.set('archive.import', { x: 0, y: 200, width: 100, height: 40 });
    advance(REMEASURE_DELAY_MS);
    expect(ring()!.style.top).toBe('194px');
    const settled = asks();
    advance(REMEASURE_DELAY_MS * 20);
    expect(asks()).toBe(settled);
  });

  it('stops after ten remeasurements when the target never comes inside', () => {
    layout.set('archive.import', { x: 0, y: -500, width: 100, height: 40 });
    startAt('/archive');
    advance(AUTO_START_DELAY_MS);
    const asks = () => rects.mock.contexts.filter((el) => (el as HTMLElement).dataset.coachmark === 'archive.import').length;
    const first = asks();
    advance(REMEASURE_DELAY_MS * 50);
    expect(asks() - first).toBe(MAX_REMEASURES);
  });

  it('a newer step stops the remeasuring of an older one', () => {
    startAt('/', ['connect.tabs']);
    advance(AUTO_START_DELAY_MS);
    advance(REMEASURE_DELAY_MS * 2);
    pressOnCard('Next');
    // Only the new step's chain runs: it settles at once on its laid-out target.
    layout.set('connect.tabs', { x: 0, y: 200, width: 100, height: 40 });
    pressOnCard('Back');
    layout.delete('connect.tabs');
    pressOnCard('Next');
    expect(vi.getTimerCount()).toBe(1);
    layout.set('connect.tabs', { x: 0, y: 200, width: 100, height: 40 });
    advance(REMEASURE_DELAY_MS);
    expect(vi.getTimerCount()).toBe(0);
    expect(ring()).not.toBeNull();
  });

  it('scrolls the screen so that the target lies 90 px inside the scroller', () => {
    layout.set('scroller', { x: 0, y: 52, width: 400, height: 600 });
    layout.set('archive.list', { x: 0, y: 900, width: 400, height: 100 });
    layout.set('archive.import', { x: 0, y: 142, width: 400, height: 100 });
    layout.set('archive.filters', { x: 0, y: 300, width: 400, height: 100 });
    startAt('/archive');
    const scroller = document.querySelector('[data-screen="scroll"]') as HTMLElement;
    const scrollTo = vi.fn();
    scroller.scrollTo = scrollTo as unknown as typeof scroller.scrollTo;
    scroller.scrollTop = 40;
    advance(AUTO_START_DELAY_MS);
    // Both first targets already lie inside the margins (142 is exactly 52 + 90).
    expect(scrollTo).not.toHaveBeenCalled();
    pressOnCard('Next');
    expect(scrollTo).not.toHaveBeenCalled();
    pressOnCard('Next');
    // Bottom 1000 against the limit 52 + 600 − 90 = 562: 438 further down from the offset 40.
    expect(scrollTo).toHaveBeenCalledWith({ top: 478, behavior: 'smooth' });

    // A target above the top margin scrolls up, never past the start.
    layout.set('archive.import', { x: 0, y: 60, width: 400, height: 100 });
    fireEvent.click(screen.getByTestId('tour-help'));
    expect(scrollTo).toHaveBeenLastCalledWith({ top: 0, behavior: 'smooth' });
  });
});
