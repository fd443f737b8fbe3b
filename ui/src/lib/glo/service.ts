// The GLO receiver from the interface's side: discovery through the host, pairing and the serial link, the
// remembered receiver, and the latest fix from its NMEA lines in the store.
import { hostInvoke, hostListen, isDesktopHost } from '@/lib/bridge/host';
import type { UnlistenFn } from '@/lib/bridge/internals';
import { useStore, type GloDevice } from '@/lib/store';
import { readSavedDevice, removeSavedDevice, writeSavedDevice } from '@/lib/settings/savedDevice';
import { parseNmeaSentence, sentenceToFix } from './nmea';

export const GLO_SUPPORTED = isDesktopHost();
/** A hint meant for another platform; never shown in this build. */
export const GLO_IOS_HINT = false;

export const GLO_SAVED_DEVICE_KEY = 'glo.savedDevice';
export const GLO_DISCOVERY_MS = 15_000;
/** "glo" as a whole word, in any letter case. */
const GLO_NAME = /(?<![A-Za-z0-9_])glo(?![A-Za-z0-9_])/i;

let foundListener: UnlistenFn | null = null;
let lineListener: UnlistenFn | null = null;
let stateListener: UnlistenFn | null = null;
let discoveryTimer: ReturnType<typeof setTimeout> | null = null;
/** Set while `glo_connect` is pending: a "disconnected" then belongs to the previous connection. */
let connectPending = false;

const store = () => useStore.getState();
const messageOf = (err: unknown) => (err instanceof Error ? err.message : String(err));

function removeFoundListener() {
  foundListener?.();
  foundListener = null;
}

function removeConnectionListeners() {
  lineListener?.();
  stateListener?.();
  lineListener = null;
  stateListener = null;
}

function cleanUpConnection() {
  removeConnectionListeners();
  store().setGloConnected(false);
  store().setGloLastFix(null);
}

export async function startGloDiscovery(): Promise<void> {
  if (!GLO_SUPPORTED) return;
  store().clearGloDevices();
  store().setGloScanning(true);
  removeFoundListener();
  try {
    foundListener = await hostListen<{ mac?: unknown; name?: unknown }>('glo://found', ({ payload }) => {
      const { mac, name } = payload ?? {};
      if (typeof mac === 'string' && mac && typeof name === 'string' && name && GLO_NAME.test(name)) {
        store().addGloDevice({ mac, name });
      }
    });
    await hostInvoke('glo_start_discovery');
  } catch {
    removeFoundListener();
    store().setGloScanning(false);
    return;
  }
  if (discoveryTimer) clearTimeout(discoveryTimer);
  discoveryTimer = setTimeout(() => void stopGloDiscovery(), GLO_DISCOVERY_MS);
}

export async function stopGloDiscovery(): Promise<void> {
  if (!GLO_SUPPORTED) return;
  if (discoveryTimer) clearTimeout(discoveryTimer);
  discoveryTimer = null;
  removeFoundListener();
  store().setGloScanning(false);
  try {
    await hostInvoke('glo_stop_discovery');
  } catch {
    // Discovery ends by itself on the host; nothing is left listening here.
  }
}

function onLine(line: string) {
  const sentence = parseNmeaSentence(line);
  const fix = sentence && sentenceToFix(sentence);
  if (!fix) return;
  // The fix is stamped with the time it arrived, never the receiver's own clock.
  store().setGloLastFix({ lat: fix.lat, lon: fix.lon, alt: fix.alt, tMs: Date.now() });
}

/** Pairs and connects the receiver and remembers it; false (with `gloError` set) when that fails. */
export async function connectGlo(device: GloDevice): Promise<boolean> {
  if (!GLO_SUPPORTED) return false;
  await stopGloDiscovery();
  store().setGloConnecting(true);
  store().setGloError(null);
  try {
    await hostInvoke('ble_pair', { deviceId: device.mac });
    removeConnectionListeners();
    lineListener = await hostListen<{ line?: unknown }>('glo://line', ({ payload }) => {
      if (typeof payload?.line === 'string' && payload.line) onLine(payload.line);
    });
    stateListener = await hostListen<{ state?: unknown }>('glo://state', ({ payload }) => {
      if (payload?.state === 'disconnected' && !connectPending) cleanUpConnection();
    });
    connectPending = true;
    try {
      await hostInvoke('glo_connect', { deviceId: device.mac });
    } finally {
      connectPending = false;
    }
    store().setGloConnected(true);
    const saved = { mac: device.mac, name: device.name };
    store().setGloSavedDevice(saved);
    writeSavedDevice(GLO_SAVED_DEVICE_KEY, saved);
    return true;
  } catch (err) {
    store().setGloError(messageOf(err));
    cleanUpConnection();
    return false;
  } finally {
    store().setGloConnecting(false);
  }
}

export async function disconnectGlo(): Promise<void> {
  try {
    await hostInvoke('glo_disconnect');
  } catch {
    // The link is dropped here either way; the host's later "disconnected" finds no listener.
  }
  cleanUpConnection();
}

export async function forgetGlo(): Promise<void> {
  await disconnectGlo();
  store().setGloSavedDevice(null);
  removeSavedDevice(GLO_SAVED_DEVICE_KEY);
}

/** Puts the remembered receiver in the store; anything but a stored object with text `mac` and `name` is ignored. */
export async function loadSavedGlo(): Promise<void> {
  const saved = readSavedDevice(GLO_SAVED_DEVICE_KEY, 'mac');
  if (saved) store().setGloSavedDevice(saved);
}
