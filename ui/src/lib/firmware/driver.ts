// Drives one update: keep-awake, the upload with its progress in the store, an unacknowledged install that a
// confirmation may still prove, and the outcome.
import { activateKeepAwake, deactivateKeepAwake } from '../instrument/keepAwake';
import { useStore } from '../store';
import { runFwUpdate, type FwTransport } from './run';

export const FW_KEEP_AWAKE_TAG = 'sluice-fw-update';

export type FwConfirm = () => Promise<boolean>;

export async function driveFwUpdate(image: Uint8Array, transport: FwTransport, confirm?: FwConfirm): Promise<boolean> {
  const set = (patch: Parameters<ReturnType<typeof useStore.getState>['setFwUpdate']>[0]) => useStore.getState().setFwUpdate(patch);
  await activateKeepAwake(FW_KEEP_AWAKE_TAG).catch(() => undefined);
  try {
    const outcome = await runFwUpdate(image, transport, (sent, size) => {
      const progress = size === 0 ? 0 : sent / size;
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
