// The flux-chamber instrument over Bluetooth LE: connection with model and firmware detection, the store's
// picture of it, its notification monitors and poll, and the road back after the link drops.
import {
  b64ToBytes,
  checkAndRequestBlePermissions,
  discoverBleDevice,
  getBleManager,
  stripTrailingNul,
  TARN_SERVICE_UUID,
  type MonitorSubscription,
  type Subscription,
} from '../ble';
import { cycleDurationFromConfig } from '../flux/cycle';
import { versionGte } from '../gates/firmware';
import { abortReconnect, INSTRUMENT_NOT_READY, isInstrumentNotReady, isReconnecting, startReconnect } from '../reconnect';
import { useStore } from '../store';
import type { InstrumentInfo, SensorModeName } from '../store/types';
import { endAcquisitionEffects, endAcquisitionEffectsIfGivenUp } from './acquisitionEffects';
import { CHAMBER_SERVICE_UUID, disconnectChamberWithInstrument } from './chamber';
import { f32At, i32At, i64At, readBytes, utf8Text, uuidOf, versionFromBlock, writeBytes } from './gatt';
import { POLL_INTERVAL_MS, startPolling } from './poller';
import { ingestDebugLine } from './sensorScan';
import { applySensorMode, beginsNewCycle, isBusyMode, sensorModeFromCode } from './sensorMode';
import { discoverSensorStreams, monitorStreamGroups, pollStreamGroups, type StreamGroup } from './streams';

const SVC = TARN_SERVICE_UUID;
const MTU = 251;
const CUVELO_MODEL_CODE = 3;
const MIREO_MODEL_CODE = 2;
const SUPPLY_VOLTAGE_STREAM = '53a2';

/** The rejection of a connection to a device that offers the chamber's service and not the instrument's. */
export const CHAMBER_NOT_INSTRUMENT = 'the device is an accumulation chamber, not an instrument';

/**
 * The rejection of a connection that `disconnectBleDevice` ended before it was done (the Device screen shows,
 * with its Disconnect, while the monitors are still being armed): the operator's choice, not a failure.
 */
export const DISCONNECTED_WHILE_CONNECTING = 'the instrument was disconnected before its connection was done';

export interface ConnectOptions {
  /** Look for the device with a scan before connecting. */
  discover?: boolean;
  /** Aborts that scan; once aborted, a failed attempt never starts a reconnect of its own. */
  signal?: AbortSignal;
}

/** One connected instrument and everything this link keeps running for it. */
interface Session {
  deviceId: string;
  name: string;
  rssi: number | null;
  fwVersion: string;
  legacy: boolean;
  fixedMode: boolean;
  groups: StreamGroup[];
  closed: boolean;
  /** Ended by `disconnectBleDevice`, not by the link. */
  disconnected: boolean;
  /** Its link dropped and the drop started the reconnect, which carries on in its place. */
  handedToReconnect: boolean;
  disconnectSub: Subscription | null;
  /** Stream monitors with the sensor-mode monitor: dropped and re-armed together. */
  streamMonitors: MonitorSubscription[];
  /** Supply voltage, cycle and debug monitors. */
  otherMonitors: MonitorSubscription[];
  stopPoll: (() => void) | null;
  /** Sensor-mode notifications received so far: a read of the mode older than one of them is stale. */
  modeNotifications: number;
  /** What this link knows of the instrument's cycle; a reconnect starts from what the dropped link knew. */
  cycle: KnownCycle;
}

/**
 * The instrument's cycle as a link knows it: the last mode the instrument reported (null when none; unknown
 * never counts, a failed read tells nothing) and the next cycle start it gave (seconds since the epoch).
 */
interface KnownCycle {
  mode: SensorModeName | null;
  nextCycle: number | null;
}

const NOTHING_KNOWN: KnownCycle = { mode: null, nextCycle: null };

let current: Session | null = null;
/**
 * The newest connection attempt. It owns the device connection and the connecting flag: an older attempt that
 * ends after it (its link dropped during its last steps and the retry started at once) leaves both alone, or it
 * would cancel the retry's link under it and mark the retry as no longer connecting.
 */
let latestAttempt: Session | null = null;

/** Whether `session`'s attempt may still cancel its device's connection: no newer attempt took that device over. */
const ownsDevice = (session: Session) => latestAttempt === session || latestAttempt?.deviceId !== session.deviceId;

class LinkClosed extends Error {
  constructor() {
    super('the instrument disconnected');
  }
}

const toError = (e: unknown) => (e instanceof Error ? e : new Error(String(e)));

function ensureOpen(session: Session) {
  if (session.closed) throw new LinkClosed();
}

function teardown(session: Session) {
  session.closed = true;
  session.disconnectSub?.remove();
  session.disconnectSub = null;
  for (const m of [...session.streamMonitors, ...session.otherMonitors]) m.remove();
  session.streamMonitors = [];
  session.otherMonitors = [];
  session.stopPoll?.();
  session.stopPoll = null;
  if (current === session) current = null;
}

interface Detection {
  model: InstrumentInfo['model'];
  fwVersion: string;
  cuvelo: boolean;
}

/**
 * Refuses an accumulation chamber: the host finds a service by its first six characters, so every read of
 * 0x5300 would reach the chamber's 0x5301 and it would pass for an instrument.
 */
async function ensureInstrumentService(deviceId: string): Promise<void> {
  const services = (await getBleManager().servicesForDevice(deviceId)).map((s) => s.uuid.toLowerCase());
  if (services.includes(CHAMBER_SERVICE_UUID) && !services.includes(SVC)) throw new Error(CHAMBER_NOT_INSTRUMENT);
}

/** Model and firmware: 0x5308's model code, then the 0x7000 block, else the 0x5311 text. */
async function detectModel(deviceId: string, name: string): Promise<Detection> {
  await ensureInstrumentService(deviceId);
  const code = (await readBytes(deviceId, SVC, '5308'))?.[0] ?? null;
  const cuvelo = code === CUVELO_MODEL_CODE || name === 'Cuvelo';
  if (!cuvelo) {
    const block = await readBytes(deviceId, SVC, '7000');
    const version = versionFromBlock(block);
    if (block && version) return { model: block[0] === MIREO_MODEL_CODE ? 'Mireo' : 'TARN', fwVersion: version, cuvelo };
  }
  const text = await readBytes(deviceId, SVC, '5311');
  const fwVersion = text ? stripTrailingNul(utf8Text(text)).trim() : '';
  if (fwVersion === '') throw new Error(INSTRUMENT_NOT_READY);
  const model = cuvelo ? 'Cuvelo' : code === MIREO_MODEL_CODE ? 'Mireo' : 'TARN';
  return { model, fwVersion, cuvelo };
}

/** The next fixed-mode cycle start in seconds since the epoch: 0x5316, else 0x7064 at offset 1; null when not positive. */
async function readNextCycle(deviceId: string): Promise<number | null> {
  const direct = await readBytes(deviceId, SVC, '5316');
  if (direct && direct.length >= 8 && i64At(direct, 0) > 0) return i64At(direct, 0);
  const status = await readBytes(deviceId, SVC, '7064');
  if (status && status.length >= 9 && i64At(status, 1) > 0) return i64At(status, 1);
  return null;
}

async function readCycleDuration(deviceId: string): Promise<number | null> {
  const timing = await readBytes(deviceId, SVC, '5432');
  if (!timing || timing.length < 12) return null;
  return cycleDurationFromConfig(i32At(timing, 0), i32At(timing, 4), i32At(timing, 8));
}

/** Where the supply voltage travels: a slot of a stream group, or its own characteristic 0x53a2. */
function supplyVoltageSource(groups: readonly StreamGroup[]) {
  for (const group of groups) {
    const k = group.ids.indexOf(SUPPLY_VOLTAGE_STREAM);
    if (k >= 0) return { characteristic: group.characteristic, offset: 4 * k };
  }
  return { characteristic: SUPPLY_VOLTAGE_STREAM, offset: 0 };
}

function voltageAt(bytes: Uint8Array | null, offset: number): number | null {
  if (!bytes || bytes.length < offset + 4) return null;
  const v = f32At(bytes, offset);
  return Number.isFinite(v) ? v : null;
}

async function readSupplyVoltage(deviceId: string, groups: readonly StreamGroup[]): Promise<number> {
  const source = supplyVoltageSource(groups);
  if (source.characteristic !== SUPPLY_VOLTAGE_STREAM) {
    const v = voltageAt(await readBytes(deviceId, SVC, source.characteristic), source.offset);
    if (v !== null) return v;
  }
  return voltageAt(await readBytes(deviceId, SVC, SUPPLY_VOLTAGE_STREAM), 0) ?? 0;
}

async function writeClock(deviceId: string) {
  const bytes = new Uint8Array(8);
  new DataView(bytes.buffer).setBigInt64(0, BigInt(Math.round(Date.now() / 1000)), true);
  await writeBytes(deviceId, SVC, '5310', bytes, true);
}

/**
 * The sensor-mode rule of this link: in fixed mode a new cycle of the instrument starts a new series. A new
 * cycle is told from the last mode the instrument reported, not from the store's, which a drop sets to
 * "paused" and a failed read to "unknown".
 */
function applyModeOf(session: Session, mode: SensorModeName) {
  const newCycle = session.fixedMode && beginsNewCycle(session.cycle.mode, mode);
  if (mode !== 'unknown') session.cycle = { ...session.cycle, mode };
  applySensorMode(mode, newCycle);
}

function noteNextCycle(session: Session, nextCycle: number | null) {
  if (nextCycle !== null) session.cycle = { ...session.cycle, nextCycle };
}

/**
 * Whether a reconnect finds the instrument still in the cycle its link dropped in. A cycle's start moves the
 * next cycle start on, so an unchanged one is the same cycle; when it cannot be read, the cycle is the same
 * while the next start the instrument gave before the drop has not come yet.
 */
function continuesCycle(dropped: KnownCycle, nextCycle: number | null, nowSec: number): boolean {
  if (dropped.mode === null || !isBusyMode(dropped.mode) || dropped.nextCycle === null) return false;
  return nextCycle !== null ? nextCycle === dropped.nextCycle : nowSec < dropped.nextCycle;
}

function monitor(session: Session, characteristic: string, onValue: (bytes: Uint8Array) => void): MonitorSubscription {
  return getBleManager().monitorCharacteristicForDevice(session.deviceId, SVC, uuidOf(characteristic), (error, value) => {
    if (error || !value?.value || session.closed) return;
    onValue(b64ToBytes(value.value));
  });
}

function sensorModeMonitor(session: Session) {
  return monitor(session, '5315', (bytes) => {
    session.modeNotifications++;
    applyModeOf(session, sensorModeFromCode(bytes[0], session.legacy));
  });
}

/**
 * Arms the stream and sensor-mode monitors anew and drops the old ones; resolves once the device was asked to
 * notify and the mode was read again. The new monitors go in before the old ones leave, so a characteristic
 * never loses its last listener and the device is never told to stop notifying in between; a mode change
 * that came before the device notified is caught by the read.
 */
async function armStreamMonitors(session: Session, withStreams: boolean): Promise<void> {
  const previous = session.streamMonitors;
  session.streamMonitors = [
    ...(withStreams ? monitorStreamGroups(session.deviceId, SVC, session.groups) : []),
    sensorModeMonitor(session),
  ];
  for (const m of previous) m.remove();
  await Promise.all(session.streamMonitors.map((m) => m.subscribed));
  if (session.closed) return;
  const seen = session.modeNotifications;
  const code = (await readBytes(session.deviceId, SVC, '5315'))?.[0];
  // A notification that arrived while the read was under way is newer than what the read gives.
  if (code !== undefined && !session.closed && session.modeNotifications === seen) {
    applyModeOf(session, sensorModeFromCode(code, session.legacy));
  }
}

async function armOtherMonitors(session: Session) {
  const source = supplyVoltageSource(session.groups);
  const monitors = [
    monitor(session, source.characteristic, (bytes) => {
      const v = voltageAt(bytes, source.offset);
      if (v !== null) useStore.getState().updateInstrument({ batteryPct: v });
    }),
    monitor(session, '5317', (bytes) => ingestDebugLine(utf8Text(bytes))),
  ];
  if (session.fixedMode) {
    monitors.push(
      monitor(session, '7064', (bytes) => {
        applyModeOf(session, sensorModeFromCode(bytes[0], session.legacy));
        const raw = bytes.length >= 9 ? i64At(bytes, 1) : 0;
        const next = raw > 0 ? raw : null;
        noteNextCycle(session, next);
        useStore.getState().setCycleNextTime(next);
      }),
    );
  }
  session.otherMonitors = monitors;
  await Promise.all(monitors.map((m) => m.subscribed));
}

async function pollOnce(session: Session) {
  if (session.groups.length === 0) return;
  const open = () => !session.closed;
  await pollStreamGroups(session.deviceId, SVC, session.groups, open);
  if (!session.fixedMode || !open()) return;
  const next = await readNextCycle(session.deviceId);
  if (next === null || !open()) return;
  noteNextCycle(session, next);
  useStore.getState().setCycleNextTime(next);
}

/** Each retry starts from what the dropped link knew of the instrument's cycle. */
function startInstrumentReconnect(deviceId: string, name: string, rssi: number | null, dropped: KnownCycle) {
  const label = useStore.getState().instrument?.name ?? name;
  const giveUp = new AbortController();
  void startReconnect(
    'instrument',
    label,
    () => connectInstrument(deviceId, name, rssi, { signal: giveUp.signal }, dropped),
    () => {
      giveUp.abort();
      void getBleManager().cancelDeviceConnection(deviceId).catch(() => undefined);
    },
    // A retry that succeeds after the operator gave up must not leave the link open.
    () => disconnectBleDevice(deviceId),
  ).then(endAcquisitionEffectsIfGivenUp);
}

function onLinkDropped(session: Session) {
  if (session.closed) return;
  teardown(session);
  session.handedToReconnect = !isReconnecting('instrument');
  const store = useStore.getState();
  const label = store.instrument?.name ?? session.name;
  store.disconnectInstrumentSoft();
  startInstrumentReconnect(session.deviceId, label, session.rssi, session.cycle);
}

/**
 * Connects the instrument and fills the store. Resolves when connected, or when the instrument answered no
 * firmware version and a reconnect was started instead; otherwise rejects with the failing step's error.
 */
export function connectBleDevice(
  deviceId: string,
  name: string,
  rssi: number | null,
  options: ConnectOptions = {},
): Promise<void> {
  return connectInstrument(deviceId, name, rssi, options, NOTHING_KNOWN);
}

/** The connection itself; a reconnect passes what the dropped link knew of the instrument's cycle. */
async function connectInstrument(
  deviceId: string,
  name: string,
  rssi: number | null,
  options: ConnectOptions,
  dropped: KnownCycle,
): Promise<void> {
  const store = useStore.getState();
  const manager = getBleManager();
  const session: Session = {
    deviceId,
    name,
    rssi,
    fwVersion: '',
    legacy: false,
    fixedMode: false,
    groups: [],
    closed: false,
    disconnected: false,
    handedToReconnect: false,
    disconnectSub: null,
    streamMonitors: [],
    otherMonitors: [],
    stopPoll: null,
    modeNotifications: 0,
    cycle: dropped,
  };
  latestAttempt = session;
  store.setConnecting(true);
  // The instrument scan; a chamber or eTrex scan is its own starter's to stop.
  await store.stopScan().catch(() => undefined);
  if (current) teardown(current);
  current = session;
  try {
    if (options.discover) {
      await checkAndRequestBlePermissions();
      await discoverBleDevice(deviceId, SVC, options.signal);
    }
    await manager.connectToDevice(deviceId);
    await manager.requestMTUForDevice(deviceId, MTU).catch(() => undefined);
    await manager.discoverAllServicesAndCharacteristicsForDevice(deviceId);

    const { model, fwVersion, cuvelo } = await detectModel(deviceId, name);
    ensureOpen(session);
    session.fwVersion = fwVersion;
    session.legacy = !versionGte(fwVersion, 0, 5, 0);
    session.disconnectSub = manager.onDeviceDisconnected(deviceId, () => onLinkDropped(session));

    const operatingMode = (await readBytes(deviceId, SVC, '5312'))?.[0] ?? 0;
    const pointBytes = await readBytes(deviceId, SVC, '5328');
    const samplingPoint = pointBytes ? utf8Text(pointBytes) : '';
    const modeCode = (await readBytes(deviceId, SVC, '5315'))?.[0] ?? null;
    const sensorMode = modeCode === null ? 'unknown' : sensorModeFromCode(modeCode, session.legacy);
    session.fixedMode = operatingMode === 1;

    let nextCycle: number | null = null;
    let cycleDuration: number | null = null;
    if (session.fixedMode) {
      nextCycle = await readNextCycle(deviceId);
      cycleDuration = await readCycleDuration(deviceId);
    }

    const discovery = await discoverSensorStreams(deviceId, SVC, !session.legacy, cuvelo).catch(() => null);
    ensureOpen(session);
    session.groups = discovery?.streams ?? [];
    useStore.getState().setInstrumentSensors(discovery?.sensors ?? []);

    const batteryPct = await readSupplyVoltage(deviceId, session.groups);
    await writeClock(deviceId).catch(() => undefined);
    ensureOpen(session);

    const s = useStore.getState();
    s.connect({
      name,
      model,
      fwVersion,
      batteryPct,
      operatingMode,
      samplingPoint,
      connection: 'ble',
      rssi,
      address: deviceId,
      uptime: 0,
    });
    // Whether the instrument is still in the cycle the link dropped in is decided here, once, from its cycle
    // start; every mode that follows (this read, the monitors', a notification) goes on from that decision, so
    // none of them failing can undo it. Within the cycle its samples and their time origin are kept; in the
    // next cycle's warm-up a new series starts instead of joining two cycles in one.
    session.cycle =
      session.fixedMode && continuesCycle(dropped, nextCycle, Date.now() / 1000)
        ? { mode: dropped.mode, nextCycle: nextCycle ?? dropped.nextCycle }
        : { mode: null, nextCycle };
    applyModeOf(session, sensorMode);
    s.setCycleNextTime(nextCycle);
    s.setCycleDuration(cycleDuration);
    s.setBleDevices([]);

    await armOtherMonitors(session);
    await armStreamMonitors(session, sensorMode === 'acquiring');
    // A mode the connection could not read, which the monitors' read gives as acquiring: the stream monitors
    // it would have armed with that mode.
    if (sensorMode === 'unknown' && useStore.getState().sensorMode === 'acquiring') await armStreamMonitors(session, true);
    ensureOpen(session);

    await pollOnce(session);
    ensureOpen(session);
    session.stopPoll?.();
    session.stopPoll = startPolling(() => pollOnce(session), POLL_INTERVAL_MS);

    useStore.getState().addRecentDevice({
      id: deviceId,
      name,
      kind: 'ble',
      rssi,
      address: deviceId,
      samplingPoint,
      connectedAt: Date.now(),
    });
  } catch (e) {
    const error = session.disconnected ? new Error(DISCONNECTED_WHILE_CONNECTING) : toError(e);
    teardown(session);
    if (ownsDevice(session)) await manager.cancelDeviceConnection(deviceId).catch(() => undefined);
    // The reconnect its drop started connects in its place (as for an instrument not ready): nothing failed.
    if (session.handedToReconnect && !session.disconnected) return;
    // After Give up the cancel makes the reads fail: that ends the attempt, it never starts another loop.
    if (isInstrumentNotReady(error) && !options.signal?.aborted && !isReconnecting('instrument')) {
      startInstrumentReconnect(deviceId, name, rssi, session.cycle);
      return;
    }
    throw error;
  } finally {
    if (latestAttempt === session) useStore.getState().setConnecting(false);
  }
}

/** Ends every state of the link: monitors, poll, subscriptions, a running reconnect, the chamber, the device. */
export async function disconnectBleDevice(deviceId: string): Promise<void> {
  if (current) {
    current.disconnected = true;
    teardown(current);
  }
  if (isReconnecting('instrument')) abortReconnect('instrument');
  await disconnectChamberWithInstrument();
  await getBleManager()
    .cancelDeviceConnection(deviceId)
    .catch(() => undefined);
  useStore.getState().disconnect();
  await endAcquisitionEffects();
}

/** Re-arms the connected instrument's stream monitors with its sensor-mode monitor (an acquisition starts). */
export async function rearmInstrumentMonitors(deviceId: string): Promise<void> {
  if (current && current.deviceId === deviceId && !current.closed) await armStreamMonitors(current, true);
}
