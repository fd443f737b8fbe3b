// The update flow's state, read by the root layout, the banner and the Settings screen. Not persisted.
import { create } from 'zustand';
import { checkForUpdate, downloadAndInstallUpdate, isUpdaterAvailable, relaunchApp } from './bridge';
import type { UpdateInfo, UpdateProgress, UpdaterStatus } from './types';

export interface UpdaterState {
  status: UpdaterStatus;
  info: UpdateInfo | null;
  progress: UpdateProgress | null;
  error: string | null;
  /** The operator closed the banner for the update found. */
  dismissed: boolean;
  check: () => Promise<void>;
  install: () => Promise<void>;
  dismiss: () => void;
  reset: () => void;
}

const initial = { status: 'idle', info: null, progress: null, error: null, dismissed: false } as const;

/** The failure's own text: an error's message, or a rejection's text unchanged. */
export function failureText(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  return typeof failure === 'string' ? failure : String(failure);
}

export const useUpdaterStore = create<UpdaterState>()((set, get) => ({
  ...initial,

  check: async () => {
    const { status } = get();
    if (!isUpdaterAvailable() || status === 'checking' || status === 'downloading') return;
    set({ status: 'checking', error: null });
    try {
      const info = await checkForUpdate();
      if (info) set({ status: 'available', info, dismissed: false });
      else set({ status: 'upToDate', info: null });
    } catch (failure) {
      set({ status: 'error', error: failureText(failure) });
    }
  },

  install: async () => {
    if (get().status === 'downloading') return;
    set({ status: 'downloading', progress: null, error: null });
    try {
      await downloadAndInstallUpdate((progress) => set({ progress }));
      set({ status: 'ready' });
      await relaunchApp();
    } catch (failure) {
      set({ status: 'error', error: failureText(failure) });
    }
  },

  dismiss: () => set({ dismissed: true }),
  reset: () => set({ ...initial }),
}));
