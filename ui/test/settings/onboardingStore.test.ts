import { beforeEach, describe, expect, it } from 'vitest';
import { createOnboardingStore, ONBOARDING_STORAGE_KEY } from '@/lib/settings';

beforeEach(() => localStorage.clear());

describe('onboarding store', () => {
  it('stores only the seen tours, with version 0', () => {
    const store = createOnboardingStore();
    store.getState().startTour('connect');
    store.getState().nextStep();
    store.getState().markSeen('connect', 2);
    expect(JSON.parse(localStorage.getItem(ONBOARDING_STORAGE_KEY)!)).toEqual({ state: { seen: { connect: 2 } }, version: 0 });
  });

  it('steps within a tour and never below 0', () => {
    const store = createOnboardingStore();
    store.getState().startTour('live');
    store.getState().prevStep();
    expect(store.getState().stepIndex).toBe(0);
    store.getState().nextStep();
    store.getState().nextStep();
    store.getState().prevStep();
    expect(store.getState()).toMatchObject({ activeTour: 'live', stepIndex: 1 });
    store.getState().startTour('device');
    expect(store.getState()).toMatchObject({ activeTour: 'device', stepIndex: 0 });
    store.getState().nextStep();
    store.getState().endTour();
    expect(store.getState()).toMatchObject({ activeTour: null, stepIndex: 0 });
  });

  it('keeps other tours when marking one seen, and forgets all on resetAll', () => {
    const store = createOnboardingStore();
    store.getState().markSeen('connect', 1);
    store.getState().markSeen('archive', 3);
    store.getState().markSeen('connect', 2);
    expect(store.getState().seen).toEqual({ connect: 2, archive: 3 });
    store.getState().startTour('archive');
    store.getState().nextStep();
    store.getState().resetAll();
    expect(store.getState()).toMatchObject({ seen: {}, activeTour: null, stepIndex: 0 });
    expect(createOnboardingStore().getState().seen).toEqual({});
  });

  it('restores the seen tours but never a running tour', () => {
    const first = createOnboardingStore();
    first.getState().markSeen('settings', 1);
    first.getState().startTour('settings');
    first.getState().nextStep();
    const restarted = createOnboardingStore();
    expect(restarted.getState()).toMatchObject({ seen: { settings: 1 }, activeTour: null, stepIndex: 0 });
  });
});
