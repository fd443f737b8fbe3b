// Connecting to a network instrument, the drop road into the reconnect controller, and disconnecting.
import { versionGte } from '../../gates/firmware';
import { cycleDurationFromConfig } from '../../flux/cycle';
import { INSTRUMENT_NOT_READY, isInstrumentNotReady, isReconnecting, startReconnect } from '../../reconnect';
import { useStore } from '../../store';
import { endAcquisitionEffects, endAcquisitionEffectsIfGivenUp } from '../acquisitionEffects';
import { disconnectChamberWithInstrument } from '../chamber';
import { setSensorScanCompleteHandler } from '../sensorScan';
import { applySensorMode, sensorModeFromCode } from '../sensorMode';
import { networkWsUrl } from './address';
import { WsCommand, type WsReply } from './commands';
import {
  closeCurrentConnection,
  isCurrent,
  setCurrentConnection,
  type NetworkConnection,
} from './current';
import { sensorsFromDimensions } from './dimensions';
import { startLivenessWatch } from './liveness';
import { handleInstrumentMessage } from './messages';
import { nextCycleFromValue, wsRefreshSensors, wsSetTime } from './requests';
import { cannotConnect, WsLink } from './socket';

const FIXED_MODE = 1;
const LIVENESS_FROM: [number, number, number] = [0, 7, 0];

const numberOr = <T>(v: unknown, fallback: T): number | T =>
  typeof v === 'number' && Number.isFinite(v) ? v : fallback;
const textOr = (v: unknown, fallback: string) => (typeof v === 'string' && v !== '' ? v : fallback);

function versionText(reply: WsReply | null): string {
  const v = reply?.v;
  if (typeof v === 'string') return v.trim();
  return typeof v === 'number' ? String(v) : '';
}

function cycleDurationOf(config: WsReply | null): number | null {
  const [warmUp, cleaning, acquisition] = [config?.v0, config?.v1, config?.v2];
  if (typeof warmUp !== 'number' || typeof cleaning !== 'number' || typeof acquisition !== 'number') return null;
  return cycleDurationFromConfig(warmUp, cleaning, acquisition);
}

/** One call of `connectNetworkDevice`. */
interface Attempt {
  /** Its socket dropped and the drop started the reconnect, which carries on in its place. */
  handedToReconnect: boolean;
}

/**
 * The newest attempt owns the connecting flag: an older one that ends after it (its socket dropped during its
 * last requests and the retry started at once) leaves the flag to the retry still running.
 */
let latestAttempt: Attempt | null = null;

/**
 * The socket's close event (or a dead liveness watch) on the current connection: reconnect to the same host.
 * Answers whether the drop started the reconnect (none was running).
 */
function handleDrop(connection: NetworkConnection): boolean {
  if (!isCurrent(connection)) return false;
  setCurrentConnection(null);
  connection.stopLiveness();
  const store = useStore.getState();
  const name = store.instrument?.name || connection.host;
  store.disconnectInstrumentSoft();
  const starts = !isReconnecting('instrument');
  startNetworkReconnect(connection.host, name);
  return starts;
}

function startNetworkReconnect(host: string, name: string) {
  const abort = new AbortController();
  void startReconnect(
    'instrument',
    name,
    () => connectNetworkDevice(host, abort.signal),
    () => {
      abort.abort();
      closeCurrentConnection();
    },
    // An attempt that gets through after the operator gave up is closed again.
    () => disconnectNetworkDevice(),
  ).then(endAcquisitionEffectsIfGivenUp);
}

/**
 * Connects to the instrument at a host text (a name, an address, either with a port of its own). Resolves when
 * connected, or when an instrument without a firmware version sent the reconnect controller to keep trying;
 * rejects with "Cannot connect to" and the URL, or with the error of the failing step.
 */
export async function connectNetworkDevice(host: string, signal?: AbortSignal): Promise<void> {
  const store = useStore.getState;
  const attempt: Attempt = { handedToReconnect: false };
  latestAttempt = attempt;
  store().setConnecting(true);
  // A Bluetooth LE instrument scan still running has nothing left to find; its failure lowers the flag all the
  // same, and the next scan change stops the host's scan.
  void store().stopScan().catch(() => undefined);
  closeCurrentConnection();
  let connection: NetworkConnection | null = null;
  try {
    const url = await networkWsUrl(host);
    const link = await WsLink.open(url, signal);
    const own: NetworkConnection = { link, host, fwVersion: '', supplyVoltage: null, stopLiveness: () => {} };
    connection = own;
    setCurrentConnection(own);
    link.onMessage = (message) => handleInstrumentMessage(own, message);
    link.onClose = () => {
      if (handleDrop(own)) attempt.handedToReconnect = true;
    };

    // Each step waits for its reply; an attempt that another connect or a cancel closed meanwhile goes no further.
    const ask = async (code: number) => {
      const reply = await link.request({ c: code });
      if (!isCurrent(own)) throw cannotConnect(url);
      return reply;
    };
    const version = versionText(await ask(WsCommand.GetFirmwareVersion));
    if (version === '') throw new Error(INSTRUMENT_NOT_READY);
    own.fwVersion = version;
    const deviceName = await ask(WsCommand.DeviceName);
    const operatingModeReply = await ask(WsCommand.OperatingMode);
    const config = await ask(WsCommand.Config);
    const dimensions = await ask(WsCommand.GetDimensions);
    const status = await ask(WsCommand.SystemStatus);

    // Not awaited; the battery push that answers is kept on the connection should it come before the store
    // knows the instrument.
    wsSetTime();
    link.send({ c: WsCommand.RequestBatteryStatus });

    const operatingMode = numberOr(operatingModeReply?.v, 0);
    let nextCycle: number | null = null;
    let cycleDuration: number | null = null;
    if (operatingMode === FIXED_MODE) {
      nextCycle = nextCycleFromValue((await ask(WsCommand.NextCycle))?.v);
      cycleDuration = cycleDurationOf(config);
    }

    const name = textOr(deviceName?.v, host);
    const samplingPoint = textOr(config?.v8, '');
    const s = store();
    s.connect({
      name,
      model: 'TARN',
      fwVersion: version,
      batteryPct: own.supplyVoltage ?? 0,
      operatingMode,
      samplingPoint,
      connection: 'wifi',
      rssi: 0,
      address: host,
      uptime: 0,
    });
    // An unanswered GetDimensions finds nothing, and a discovery that found nothing replaces nothing (store rule).
    s.setInstrumentSensors(sensorsFromDimensions(dimensions?.v));
    applySensorMode(sensorModeFromCode(numberOr(status?.v, null)), false);
    s.setCycleNextTime(nextCycle);
    s.setCycleDuration(cycleDuration);
    s.setMdnsDevices([]);
    s.addRecentDevice({
      id: host,
      name,
      kind: 'mdns',
      rssi: null,
      address: host,
      samplingPoint,
      connectedAt: Date.now(),
    });

    setSensorScanCompleteHandler(() => void wsRefreshSensors());
    if (versionGte(version, ...LIVENESS_FROM)) {
      own.stopLiveness = startLivenessWatch(link, () => {
        link.close();
        handleDrop(own);
      });
    }
  } catch (err) {
    if (connection && isCurrent(connection)) closeCurrentConnection();
    else connection?.link.close();
    // The reconnect its drop started connects in its place (as for an instrument not ready): nothing failed.
    if (attempt.handedToReconnect) return;
    if (isInstrumentNotReady(err) && !signal?.aborted && !isReconnecting('instrument')) {
      startNetworkReconnect(host, store().instrument?.name || host);
      return;
    }
    throw err;
  } finally {
    if (latestAttempt === attempt) store().setConnecting(false);
  }
}

/** Disconnects the instrument (and its chamber) on purpose: no reconnect follows. */
export async function disconnectNetworkDevice(): Promise<void> {
  await disconnectChamberWithInstrument();
  setSensorScanCompleteHandler(null);
  closeCurrentConnection();
  useStore.getState().disconnect();
  await endAcquisitionEffects();
}
