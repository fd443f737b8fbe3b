// The accumulation chamber's own Bluetooth LE peripheral: its pressure, temperature and humidity streams beside
// the instrument's, with or without an instrument connected.
import {
  advertises,
  checkAndRequestBlePermissions,
  DeviceScan,
  discoverBleDevice,
  getBleManager,
  stripTrailingNul,
  type MonitorSubscription,
  type Subscription,
} from '../ble';
import { UNKNOWN_VERSION, versionGte } from '../gates/firmware';
import { abortReconnect, isReconnecting, startReconnect } from '../reconnect';
import { useStore } from '../store';
import { readOrThrow, utf8Text, versionFromBlock } from './gatt';
import { POLL_INTERVAL_MS, startPolling } from './poller';
import { discoverSensorStreams, monitorStreamGroups, pollStreamGroups, type StreamGroup } from './streams';

export const CHAMBER_SERVICE_UUID = '00005301-0000-1000-8000-00805f9b34fb';
export const CHAMBER_SCAN_TIMEOUT_MS = 30000;
export const UNNAMED_CHAMBER = 'Corvane Chamber';

/**
 * The rejection of a chamber connection that `disconnectChamber` ended before it was done (the card shows its
 * Disconnect once the chamber is in the store, while the monitors are still being armed): not a failure.
 */
export const CHAMBER_DISCONNECTED_WHILE_CONNECTING = 'the chamber was disconnected before its connection was done';

export interface ChamberConnectOptions {
  discover?: boolean;
  signal?: AbortSignal;
}

interface ChamberLink {
  deviceId: string;
  name: string;
  rssi: number | null;
  groups: StreamGroup[];
  closed: boolean;
  /** Ended by `disconnectChamber`, not by the link. */
  disconnected: boolean;
  /** Its link dropped and the drop started the reconnect, which carries on in its place. */
  handedToReconnect: boolean;
  disconnectSub: Subscription | null;
  monitors: MonitorSubscription[];
  stopPoll: (() => void) | null;
}

let link: ChamberLink | null = null;
/**
 * The newest connection attempt: it owns the device connection and the connecting flag. An older attempt that
 * ends after it (its link dropped during its last steps and the retry started at once) leaves both alone.
 */
let latestAttempt: ChamberLink | null = null;
let scanTimeout: ReturnType<typeof setTimeout> | null = null;
// Set as soon as a scan result is taken for connection, before the connection itself gets going.
let connectPending = false;

const toError = (e: unknown) => (e instanceof Error ? e : new Error(String(e)));

/** The connected chamber's device id, or null. */
export function connectedChamberId(): string | null {
  return link && !link.closed ? link.deviceId : null;
}

function clearScanTimeout() {
  if (scanTimeout !== null) clearTimeout(scanTimeout);
  scanTimeout = null;
}

// The chamber scan's own: its time-out or stop leaves an eTrex or instrument scan running.
const chamberScan = new DeviceScan();

export async function scanForChambers(): Promise<void> {
  await checkAndRequestBlePermissions();
  const store = useStore.getState();
  store.clearChamberScanResults();
  store.setChamberScanning(true);
  clearScanTimeout();
  try {
    await chamberScan.start(getBleManager(), [CHAMBER_SERVICE_UUID], (error, device) => {
      if (error) {
        useStore.getState().setChamberScanning(false);
        return;
      }
      // The host's service filter compares only the first bytes of the UUID, so instruments (0x5300) pass a
      // chamber scan too: only what offers the chamber's service, and never the connected instrument, is a chamber.
      if (!device || !advertises(device, CHAMBER_SERVICE_UUID) || device.id === useStore.getState().instrument?.address) return;
      const name = device.name || UNNAMED_CHAMBER;
      const rssi = device.rssi ?? 0;
      useStore.getState().addChamberScanResult({ id: device.id, name, rssi });
      if (connectPending || useStore.getState().chamberConnecting) return;
      connectPending = true;
      // Connect once this round of results has been listed: stopping the scan at once would drop the others.
      queueMicrotask(() => {
        connectChamber(device.id, name, rssi).catch(() => undefined);
      });
    });
  } catch {
    useStore.getState().setChamberScanning(false);
    return;
  }
  scanTimeout = setTimeout(() => void stopChamberScan(), CHAMBER_SCAN_TIMEOUT_MS);
}

export async function stopChamberScan(): Promise<void> {
  clearScanTimeout();
  try {
    await chamberScan.stop();
  } catch {
    // The scan may already have ended.
  }
  useStore.getState().setChamberScanning(false);
}

/** 0x7000's block; only when that read fails with an error, 0x5311's text; in every other case "0.0.0". */
async function readChamberVersion(deviceId: string): Promise<string> {
  try {
    return versionFromBlock(await readOrThrow(deviceId, CHAMBER_SERVICE_UUID, '7000')) ?? UNKNOWN_VERSION;
  } catch {
    try {
      // Trailing NULs would close every version gate.
      return stripTrailingNul(utf8Text(await readOrThrow(deviceId, CHAMBER_SERVICE_UUID, '5311')));
    } catch {
      return UNKNOWN_VERSION;
    }
  }
}

function dropStreaming(l: ChamberLink) {
  for (const m of l.monitors) m.remove();
  l.monitors = [];
  l.stopPoll?.();
  l.stopPoll = null;
}

// The new monitors go in before the old ones leave, so the device is never told to stop notifying in between.
async function armMonitors(l: ChamberLink) {
  const previous = l.monitors;
  l.monitors = monitorStreamGroups(l.deviceId, CHAMBER_SERVICE_UUID, l.groups);
  for (const m of previous) m.remove();
  await Promise.all(l.monitors.map((m) => m.subscribed));
}

const pollOnce = (l: ChamberLink) =>
  pollStreamGroups(l.deviceId, CHAMBER_SERVICE_UUID, l.groups, () => !l.closed);

function teardown(l: ChamberLink) {
  l.closed = true;
  l.disconnectSub?.remove();
  l.disconnectSub = null;
  dropStreaming(l);
  l.groups = [];
  if (link === l) link = null;
}

function resetChamberState() {
  const store = useStore.getState();
  store.updatePeripheral('chamber', { id: null, connected: false, name: '', rssi: null });
  store.setChamberFwVersion(null);
  store.removeChamberSensors();
}

function onChamberDropped(l: ChamberLink) {
  if (l.closed) return;
  teardown(l);
  l.handedToReconnect = !isReconnecting('chamber');
  resetChamberState();
  void startReconnect(
    'chamber',
    l.name,
    () => connectChamber(l.deviceId, l.name, l.rssi),
    () => void getBleManager().cancelDeviceConnection(l.deviceId).catch(() => undefined),
    () => disconnectChamber(l.deviceId),
  );
}

export async function connectChamber(
  deviceId: string,
  name: string,
  rssi: number | null,
  options: ChamberConnectOptions = {},
): Promise<void> {
  const manager = getBleManager();
  const store = useStore.getState();
  const l: ChamberLink = {
    deviceId,
    name,
    rssi,
    groups: [],
    closed: false,
    disconnected: false,
    handedToReconnect: false,
    disconnectSub: null,
    monitors: [],
    stopPoll: null,
  };
  latestAttempt = l;
  store.setChamberConnecting(true);
  connectPending = false;
  try {
    await stopChamberScan();
    // Another chamber gives way: its device connection is released, not left open behind the new one.
    if (link && link.deviceId !== deviceId) await releaseChamber(link.deviceId);
    else if (link) teardown(link);
    // A Disconnect (the chamber's or the instrument's) may have ended this attempt before it took the link.
    if (l.closed) throw new Error('the chamber disconnected');
    link = l;
    if (options.discover) {
      await checkAndRequestBlePermissions();
      await discoverBleDevice(deviceId, CHAMBER_SERVICE_UUID, options.signal);
    }
    await manager.connectToDevice(deviceId);
    await manager.discoverAllServicesAndCharacteristicsForDevice(deviceId);
    l.disconnectSub = manager.onDeviceDisconnected(deviceId, () => onChamberDropped(l));

    const version = await readChamberVersion(deviceId);
    const discovery = await discoverSensorStreams(deviceId, CHAMBER_SERVICE_UUID, versionGte(version, 0, 5, 0), false);
    if (l.closed) throw new Error('the chamber disconnected');
    l.groups = discovery.streams;
    const s = useStore.getState();
    s.mergeSensors(discovery.sensors);
    s.updatePeripheral('chamber', { id: deviceId, connected: true, name, rssi });
    s.setChamberFwVersion(version);
    s.clearChamberScanResults();

    await armMonitors(l);
    await pollOnce(l);
    if (l.closed) throw new Error('the chamber disconnected');
    l.stopPoll = startPolling(() => pollOnce(l), POLL_INTERVAL_MS);
  } catch (e) {
    teardown(l);
    const newer = latestAttempt !== l && latestAttempt?.deviceId === deviceId;
    if (!newer) await manager.cancelDeviceConnection(deviceId).catch(() => undefined);
    if (l.disconnected) throw new Error(CHAMBER_DISCONNECTED_WHILE_CONNECTING);
    // The reconnect its drop started connects in its place: nothing failed.
    if (l.handedToReconnect) return;
    throw toError(e);
  } finally {
    if (latestAttempt === l) useStore.getState().setChamberConnecting(false);
  }
}

/** Disconnects the chamber on purpose: a connection under way ends, and no reconnect brings it back. */
export async function disconnectChamber(deviceId: string): Promise<void> {
  if (isReconnecting('chamber')) abortReconnect('chamber');
  await releaseChamber(deviceId);
}

/**
 * The instrument's Disconnect: the chamber ends with the instrument whatever it is doing at that moment (a
 * scan, a connection under way, a reconnect in an attempt or between two, a connected link), so nothing of it
 * comes back by itself with no instrument.
 */
export async function disconnectChamberWithInstrument(): Promise<void> {
  if (isReconnecting('chamber')) abortReconnect('chamber');
  // Ended before anything is awaited, so no attempt takes a further step.
  const ended = new Set(liveLinks().map((l) => l.deviceId));
  for (const deviceId of ended) endLinks(deviceId);
  await stopChamberScan();
  for (const deviceId of ended) await releaseChamber(deviceId);
}

/** The links not yet closed: the chamber's link and a newer attempt that has not taken its place yet. */
function liveLinks(): ChamberLink[] {
  return [...new Set([link, latestAttempt])].filter((l): l is ChamberLink => l !== null && !l.closed);
}

function endLinks(deviceId: string) {
  for (const l of liveLinks()) {
    if (l.deviceId !== deviceId) continue;
    l.disconnected = true;
    teardown(l);
  }
}

/** Ends the chamber's link, a connection under way included, and its device connection. */
async function releaseChamber(deviceId: string): Promise<void> {
  endLinks(deviceId);
  await getBleManager()
    .cancelDeviceConnection(deviceId)
    .catch(() => undefined);
  resetChamberState();
}

/** Re-arms the connected chamber's monitors (an acquisition starts); the poll keeps running. */
export async function startChamberStreaming(): Promise<void> {
  if (link && !link.closed && link.groups.length > 0) await armMonitors(link);
}

/** Stops the chamber's monitors and poll (around a firmware update). */
export function pauseChamberStreaming() {
  if (link) dropStreaming(link);
}

export async function resumeChamberStreaming(): Promise<void> {
  const l = link;
  if (!l || l.closed || l.groups.length === 0) return;
  await armMonitors(l);
  l.stopPoll?.();
  l.stopPoll = startPolling(() => pollOnce(l), POLL_INTERVAL_MS);
}
