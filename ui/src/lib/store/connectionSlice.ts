import { isDesktopHost } from '../bridge/host';
import { advertises, checkAndRequestBlePermissions, DeviceScan, getBleManager, TARN_SERVICE_UUID } from '../ble';
import { setter, type Get, type NamedSet } from './named';
import type { StoreState } from './index';
import type { ConfirmRequest, DeviceEntry, ReconnectTarget, Snackbar, SnackbarKind } from './types';

export const RECENT_DEVICES_LIMIT = 5;
export const UNNAMED_INSTRUMENT = 'Corvane TARN';
/** How long an instrument scan runs before it stops by itself. */
export const SCAN_DURATION_MS = 30_000;

export interface ConnectionSlice {
  bleAvailable: boolean;
  tab: 'ble' | 'network';
  scanning: boolean;
  bleDevices: DeviceEntry[];
  mdnsDevices: DeviceEntry[];
  recentDevices: DeviceEntry[];
  host: string;
  connecting: boolean;
  helperAvailable: boolean | null;
  reconnect: Record<ReconnectTarget, string | null>;
  snackbar: Snackbar | null;
  confirm: ConfirmRequest | null;

  setTab: (tab: 'ble' | 'network') => void;
  setHost: (host: string) => void;
  setHelperAvailable: (available: boolean | null) => void;
  setBleDevices: (devices: DeviceEntry[]) => void;
  setMdnsDevices: (devices: DeviceEntry[]) => void;
  setConnecting: (connecting: boolean) => void;
  beginReconnect: (target: ReconnectTarget, name: string) => void;
  endReconnect: (target: ReconnectTarget) => void;
  startScan: () => Promise<void>;
  stopScan: () => Promise<void>;
  addRecentDevice: (entry: DeviceEntry) => void;
  showSnackbar: (message: string, kind?: SnackbarKind) => void;
  dismissSnackbar: () => void;
  showConfirm: (request: ConfirmRequest) => void;
  dismissConfirm: () => void;
}

/**
 * A failed scan says why in the error snackbar (the host's own text, for example "no BLE adapter found"):
 * ending the scan alone would look like a scan that found nothing. A failure without a text ends the scan only.
 */
function scanFailure(error: unknown): Partial<ConnectionSlice> {
  const text = error instanceof Error ? error.message : error == null ? '' : String(error);
  return text ? { scanning: false, snackbar: { message: text, kind: 'err' } } : { scanning: false };
}

// Evaluated once, when the module loads: the host defines its bridge before any page script runs.
const bleAvailableAtStart = isDesktopHost();

export function createConnectionSlice(set: NamedSet<StoreState>, _get: Get<StoreState>): ConnectionSlice {
  // The instrument scan is the slice's own, whoever starts it: it ends by itself SCAN_DURATION_MS after it
  // began, and sooner by `stopScan` (the Connect screen's Stop and its closing, a connect over either link). Its
  // own DeviceScan, so that stopping it leaves a chamber or eTrex scan running.
  const instrumentScan = new DeviceScan();
  // Each start takes the next number; a stop, a failure or a newer start ends the run under way, whose late
  // answers and reports then change nothing.
  let currentRun = 0;
  let deadline: ReturnType<typeof setTimeout> | null = null;

  const endRun = () => {
    currentRun += 1;
    if (deadline !== null) clearTimeout(deadline);
    deadline = null;
  };

  /** Ends the run under way: no deadline left, the scan stopped, then `patch` (which lowers `scanning`). */
  const endScan = async (patch: Partial<ConnectionSlice>, name: string) => {
    endRun();
    try {
      await instrumentScan.stop();
    } finally {
      set(patch, name);
    }
  };
  const stopScan = () => endScan({ scanning: false }, 'connection/stopScan');
  const logStopFailure = (error: unknown) => console.warn('[scan] stopping the instrument scan failed:', error);

  const startScan = async () => {
    endRun();
    const run = currentRun;
    const current = () => run === currentRun;
    set({ scanning: true, bleDevices: [] }, 'connection/startScan');
    deadline = setTimeout(() => void stopScan().catch(logStopFailure), SCAN_DURATION_MS);
    if (!(await checkAndRequestBlePermissions())) {
      if (current()) await endScan({ scanning: false, bleAvailable: false }, 'connection/scanDenied');
      return;
    }
    if (!current()) return; // stopped, or started again, while permission was asked for
    try {
      await instrumentScan.start(getBleManager(), [TARN_SERVICE_UUID], (error, device) => {
        if (!current()) return;
        if (error) {
          // The failed scan is ended too: the flag alone would leave the radio scanning unseen.
          void endScan(scanFailure(error), 'connection/scanError').catch(logStopFailure);
          return;
        }
        // An accumulation chamber passes the same filter: only what offers the instrument's service is listed.
        if (!device || !advertises(device, TARN_SERVICE_UUID)) return;
        set((s) => {
          if (s.bleDevices.some((d) => d.id === device.id)) {
            return { bleDevices: s.bleDevices.map((d) => (d.id === device.id ? { ...d, rssi: device.rssi } : d)) };
          }
          const entry: DeviceEntry = {
            id: device.id,
            name: device.name || UNNAMED_INSTRUMENT,
            kind: 'ble',
            rssi: device.rssi,
            address: device.id,
          };
          return { bleDevices: [...s.bleDevices, entry] };
        }, 'connection/bleDeviceFound');
      });
    } catch (error) {
      if (current()) await endScan(scanFailure(error), 'connection/scanException');
    }
  };

  return {
    bleAvailable: bleAvailableAtStart,
    tab: bleAvailableAtStart ? 'ble' : 'network',
    scanning: false,
    bleDevices: [],
    mdnsDevices: [],
    recentDevices: [],
    host: '',
    connecting: false,
    helperAvailable: null,
    reconnect: { instrument: null, chamber: null },
    snackbar: null,
    confirm: null,

    setTab: setter(set, 'tab', 'connection/setTab'),
    setHost: setter(set, 'host', 'connection/setHost'),
    setHelperAvailable: setter(set, 'helperAvailable', 'connection/setHelperAvailable'),
    setBleDevices: setter(set, 'bleDevices', 'connection/setBleDevices'),
    setMdnsDevices: setter(set, 'mdnsDevices', 'connection/setMdnsDevices'),
    setConnecting: setter(set, 'connecting', 'connection/setConnecting'),

    beginReconnect: (target, name) =>
      set((s) => ({ reconnect: { ...s.reconnect, [target]: name } }), 'connection/beginReconnect'),
    endReconnect: (target) =>
      set((s) => ({ reconnect: { ...s.reconnect, [target]: null } }), 'connection/endReconnect'),

    startScan,
    stopScan,

    addRecentDevice: (entry) =>
      set(
        (s) => ({
          recentDevices: [entry, ...s.recentDevices.filter((d) => d.id !== entry.id)].slice(0, RECENT_DEVICES_LIMIT),
        }),
        'connection/addRecentDevice',
      ),

    showSnackbar: (message, kind = 'err') => set({ snackbar: { message, kind } }, 'connection/showSnackbar'),
    dismissSnackbar: () => set({ snackbar: null }, 'connection/dismissSnackbar'),
    showConfirm: (request) => set({ confirm: request }, 'connection/showConfirm'),
    dismissConfirm: () => set({ confirm: null }, 'connection/dismissConfirm'),
  };
}
