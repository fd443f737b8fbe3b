import { create } from 'zustand';
import { createJSONStorage, persist } from 'zustand/middleware';

export interface OnboardingState {
  /** By tour id, the version of that tour which the operator has seen. */
  seen: Record<string, number>;
  activeTour: string | null;
  stepIndex: number;
  startTour: (tourId: string) => void;
  endTour: () => void;
  nextStep: () => void;
  prevStep: () => void;
  markSeen: (tourId: string, version: number) => void;
  /** Every tour shows again. */
  resetAll: () => void;
}

export const ONBOARDING_STORAGE_KEY = 'sluice-onboarding';

function restoredSeen(stored: unknown): Record<string, number> {
  const seen = (stored as { seen?: unknown } | null)?.seen;
  if (typeof seen !== 'object' || seen === null) return {};
  return Object.fromEntries(Object.entries(seen).filter(([, v]) => typeof v === 'number'));
}

export function createOnboardingStore() {
  return create<OnboardingState>()(
    persist(
      (set) => ({
        seen: {},
        activeTour: null,
        stepIndex: 0,
        startTour: (tourId) => set({ activeTour: tourId, stepIndex: 0 }),
        endTour: () => set({ activeTour: null, stepIndex: 0 }),
        nextStep: () => set((s) => ({ stepIndex: s.stepIndex + 1 })),
        prevStep: () => set((s) => ({ stepIndex: Math.max(0, s.stepIndex - 1) })),
        markSeen: (tourId, version) => set((s) => ({ seen: { ...s.seen, [tourId]: version } })),
        resetAll: () => set({ seen: {}, activeTour: null, stepIndex: 0 }),
      }),
      {
        name: ONBOARDING_STORAGE_KEY,
        version: 0,
        storage: createJSONStorage(() => localStorage),
        // A restart never resumes a running tour.
        partialize: (s) => ({ seen: s.seen }),
        merge: (stored, current) => ({ ...current, seen: restoredSeen(stored) }),
      },
    ),
  );
}

export const useOnboardingStore = createOnboardingStore();
