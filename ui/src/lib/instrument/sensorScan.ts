// The sensor-scan session: follows the instrument's debug lines while it searches for attached sensors.
import { useStore } from '../store';

export const SENSOR_SCAN_TIMEOUT_MS = 180000;

let timeout: ReturnType<typeof setTimeout> | null = null;
let unsubscribe: (() => void) | null = null;
let completeHandler: (() => void) | null = null;

function clearScanTimeout() {
  if (timeout !== null) clearTimeout(timeout);
  timeout = null;
}

/** Called when a scan ends (its closing line or the time-out); the network link reloads its streams here. */
export function setSensorScanCompleteHandler(handler: (() => void) | null) {
  completeHandler = handler;
}

function endScan() {
  clearScanTimeout();
  useStore.getState().endSensorScan();
  completeHandler?.();
}

export function beginSensorScanSession() {
  useStore.getState().beginSensorScan();
  clearScanTimeout();
  timeout = setTimeout(endScan, SENSOR_SCAN_TIMEOUT_MS);
  unsubscribe?.();
  // The dialog closes itself when the instrument goes away while it is open.
  unsubscribe = useStore.subscribe((state, previous) => {
    if (previous.instrument !== null && state.instrument === null && state.sensorScanOpen) closeSensorScanSession();
  });
}

export function closeSensorScanSession() {
  clearScanTimeout();
  unsubscribe?.();
  unsubscribe = null;
  useStore.getState().closeSensorScan();
}

const QUERYING = /^querying\s+(.+?)[.\s]*$/i;
const SCAN_DONE = /found\s+\d+\s+sensors/i;
const NOT_FOUND = /^(.+?)\s+not\s+found\b/i;
const FOUND = /^(.+?)\s+found\b/i;

/** One debug line of the instrument; ignored unless a scan is running. */
export function ingestDebugLine(raw: string) {
  const store = useStore.getState();
  if (!store.sensorScanRunning) return;
  const line = raw.trim();
  let m: RegExpMatchArray | null;
  if ((m = line.match(QUERYING))) {
    const name = m[1].trim();
    if (name) store.addSensorScanItem(name);
  } else if (SCAN_DONE.test(line)) {
    endScan();
  } else if ((m = line.match(NOT_FOUND))) {
    store.resolveSensorScanItem(m[1].trim(), 'notFound');
  } else if ((m = line.match(FOUND))) {
    store.resolveSensorScanItem(m[1].trim(), 'found');
  }
}
