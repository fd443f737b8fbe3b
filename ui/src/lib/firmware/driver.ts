// Drives one update: keep-awake, the upload with its progress in the store, an unacknowledged install that a
// confirmation may still prove, and the outcome.
import { activateKeepAwake, deactivateKeepAwake } from '../instrument/keepAwake';
import { useStore } from '../store';
import { runFwUpdate, type FwTransport } from './run';

export const FW_KEEP_AWAKE_TAG = 'sluice-fw-update';

export type FwConfirm = () => Promise<boolean>;

/**
 * Progress reaches the store at most this often while chunks go out. Every change draws the progress dialog
 * again, and while the window presents the new frame its thread, which carries every chunk to the host and every
 * reply back to the page, waits on the display server: at ten frames a second a quick link spent a third of its
 * upload waiting there. Twice a second still shows the bar moving. The start and the last chunk always go through.
 */
export const FW_PROGRESS_INTERVAL_MS = 500;

export async function driveFwUpdate(image: Uint8Array, transport: FwTransport, confirm?: FwConfirm): Promise<boolean> {
  const set = (patch: Parameters<ReturnType<typeof useStore.getState>['setFwUpdate']>[0]) => useStore.getState().setFwUpdate(patch);
  await activateKeepAwake(FW_KEEP_AWAKE_TAG).catch(() => undefined);
  try {
    let shownAt = -Infinity;
    const outcome = await runFwUpdate(image, transport, (sent, size) => {
      const progress = size === 0 ? 0 : sent / size;
      const now = performance.now();
      if (progress > 0 && progress < 1 && now - shownAt < FW_PROGRESS_INTERVAL_MS) return;
      shownAt = now;
      set({ progress, phase: progress >= 1 ? 'installing' : 'uploading' });
    });
    if (!outcome.ok && outcome.stage === 'install' && confirm) {
      set({ phase: 'installing', progress: 1 });
      if (await confirm()) {
        set({ phase: 'done', progress: 1 });
        return true;
      }
    }
    if (outcome.ok) {
      set({ phase: 'done', progress: 1 });
      return true;
    }
    set({ phase: 'error', error: outcome.stage });
    return false;
  } catch (e) {
    console.warn('[firmware] update failed:', e);
    set({ phase: 'error', error: 'failed' });
    return false;
  } finally {
    try {
      transport.close();
    } catch {
      // Closing only removes monitors.
    }
    await deactivateKeepAwake(FW_KEEP_AWAKE_TAG).catch(() => undefined);
  }
}
