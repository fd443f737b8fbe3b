// The instrument scan as the Connect screen starts and stops it; the store owns the scan and its flag.
import { useStore } from '@/lib/store';

export function startScanLogged(): void {
  useStore
    .getState()
    .startScan()
    .catch((error: unknown) => console.warn('[connect] the scan failed:', error));
}

/** The store ends `scanning` even when stopping fails; the failure is only logged. */
export function stopScanLogged(): void {
  useStore
    .getState()
    .stopScan()
    .catch((error: unknown) => console.warn('[connect] stopping the scan failed:', error));
}
