// The GLO receiver from the interface's side: discovery through the host, pairing and the serial link, the
// remembered receiver, and the latest fix from its NMEA lines in the store.
import { hostInvoke, hostListen, isDesktopHost } from '@/lib/bridge/host';
import type { UnlistenFn } from '@/lib/bridge/internals';
import { useStore, type GloDevice } from '@/lib/store';
import { gloOperation, runExclusive } from '@/lib/store/deviceOperation';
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
let stateListening: Promise<UnlistenFn> | null = null;
let discoveryTimer: ReturnType<typeof setTimeout> | null = null;

/**
 * The page's own host link. The host sends "connected" and later "disconnected" once per link, each from that
 * link's thread, and the payload names no link: a stopped link's "disconnected" may come after the next link's
 * "connected", or after its `glo_connect` answered. So the page counts the ends still owed by links it has let go.
 */
interface Link {
  connectedSeen: boolean;
  answered: boolean;
  ended: boolean;
}
let link: Link | null = null;
/** "disconnected" events still to come from links the page no longer counts as its own. */
let owedEnds = 0;

const store = () => useStore.getState();
const messageOf = (err: unknown) => (err instanceof Error ? err.message : String(err));

function removeFoundListener() {
  foundListener?.();
  foundListener = null;
}

function cleanUpConnection() {
  lineListener?.();
  lineListener = null;
  store().setGloConnected(false);
  store().setGloLastFix(null);
}

/** Lets the current link go: once it was up, its "disconnected" is still to come and is not the next link's. */
function retireLink() {
  if (link && !link.ended && (link.connectedSeen || link.answered)) owedEnds++;
  link = null;
}

function onState(state: unknown) {
  if (state === 'connected') {
    if (link) link.connectedSeen = true;
    return;
  }
  if (state !== 'disconnected') return;
  if (owedEnds > 0) {
    owedEnds--;
    return;
  }
  // Before the current link was up, the end is a link's from before this page counted any.
  if (!link || !(link.connectedSeen || link.answered)) return;
  link.ended = true;
  if (!link.answered) return; // the connect finishes the clean-up when it is answered
  link = null;
  cleanUpConnection();
}

/** Listens to the links' states once, for good: an end must be counted even while no link is the page's. */
function listenToStates(): Promise<UnlistenFn> {
  if (!stateListening) {
    stateListening = hostListen<{ state?: unknown }>('glo://state', ({ payload }) => onState(payload?.state));
    stateListening.catch(() => (stateListening = null));
  }
  return stateListening;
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

/**
 * Pairs and connects the receiver and remembers it; false (with `gloError` set) when that fails. One operation on
 * the receiver at a time: a second connect would stop the first one's link on the host while the page counted
 * the first link's events against the second, and dropped every fix. False, with nothing done, while another runs.
 */
export async function connectGlo(device: GloDevice): Promise<boolean> {
  if (!GLO_SUPPORTED) return false;
  return runExclusive(gloOperation, false, () => connect(device));
}

async function connect(device: GloDevice): Promise<boolean> {
  await stopGloDiscovery();
  store().setGloError(null);
  // The host stops the previous link when it connects the next one.
  retireLink();
  try {
    await hostInvoke('ble_pair', { deviceId: device.mac });
    lineListener?.();
    lineListener = await hostListen<{ line?: unknown }>('glo://line', ({ payload }) => {
      if (typeof payload?.line === 'string' && payload.line) onLine(payload.line);
    });
    await listenToStates();
    const mine: Link = { connectedSeen: false, answered: false, ended: false };
    link = mine;
    try {
      await hostInvoke('glo_connect', { deviceId: device.mac });
    } catch (err) {
      if (link === mine) link = null; // a refused connect sends no state
      throw err;
    }
    mine.answered = true;
    if (mine.ended) {
      // Connected, and the link has already ended again.
      if (link === mine) link = null;
      cleanUpConnection();
    } else {
      store().setGloConnected(true);
    }
    const saved = { mac: device.mac, name: device.name };
    store().setGloSavedDevice(saved);
    writeSavedDevice(GLO_SAVED_DEVICE_KEY, saved);
    return true;
  } catch (err) {
    store().setGloError(messageOf(err));
    cleanUpConnection();
    return false;
  }
}

export async function disconnectGlo(): Promise<void> {
  await runExclusive(gloOperation, undefined, disconnect);
}

async function disconnect(): Promise<void> {
  retireLink();
  try {
    await hostInvoke('glo_disconnect');
  } catch {
    // The link is dropped here either way; the host's later "disconnected" finds no listener.
  }
  cleanUpConnection();
}

/** Disconnects and forgets the receiver; false, with nothing done, while another operation on it runs. */
export async function forgetGlo(): Promise<boolean> {
  return runExclusive(gloOperation, false, async () => {
    await disconnect();
    store().setGloSavedDevice(null);
    removeSavedDevice(GLO_SAVED_DEVICE_KEY);
    return true;
  });
}

/** Puts the remembered receiver in the store; anything but a stored object with text `mac` and `name` is ignored. */
export async function loadSavedGlo(): Promise<void> {
  const saved = readSavedDevice(GLO_SAVED_DEVICE_KEY, 'mac');
  if (saved) store().setGloSavedDevice(saved);
}
