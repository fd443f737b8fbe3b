// Starting and stopping an acquisition over whichever link the instrument uses, with the guard against
// discarding an unsaved one, positions in portable mode and keep-awake while it runs.
import { TARN_SERVICE_UUID } from '../ble';
import { confirmAlert } from '../confirm';
import { versionGte } from '../gates/firmware';
import { i18n } from '../../i18n';
import { useStore } from '../store';
import { selectHasUnsavedAcquisition } from '../store/selectors';
import { startNetworkAcquisition, stopNetworkAcquisition } from './network';
import { rearmInstrumentMonitors } from './ble';
import { startChamberStreaming } from './chamber';
import { ACQUISITION_KEEP_AWAKE_TAG, endAcquisitionEffects } from './acquisitionEffects';
import type { GssOptions } from './acquisitionOptions';
import { pack, writeBytes, type LeField } from './gatt';
import { activateKeepAwake } from './keepAwake';
import { requestGeoPermission, startGeoAcquisition } from './positions';

export { ACQUISITION_KEEP_AWAKE_TAG };

const SVC = TARN_SERVICE_UUID;
const RECORD_LENGTH = 9;
const EXTENDED_RECORD_LENGTH = 14;

/** Not saved, and some series holds at least one sample. */
export function hasUnsavedAcquisition(): boolean {
  return selectHasUnsavedAcquisition(useStore.getState());
}

/** Runs `action` at once, or, when an unsaved acquisition would be discarded, only after the operator confirms. */
export function guardUnsavedThenStart(action: () => void | Promise<void>) {
  if (!hasUnsavedAcquisition()) {
    void action();
    return;
  }
  const t = i18n.t.bind(i18n);
  confirmAlert({
    title: t('live.unsavedWarning.title'),
    message: t('live.unsavedWarning.message'),
    confirmLabel: t('live.unsavedWarning.confirm'),
    cancelLabel: t('live.unsavedWarning.cancel'),
    destructive: true,
    onConfirm: action,
  });
}

/** The 14-byte record carries the GSS fields: firmware 0.6.36 and later, on every model but the Cuvelo. */
export function controlRecordLength(fwVersion: string, cuvelo: boolean): number {
  return versionGte(fwVersion, 0, 6, 36) && !cuvelo ? EXTENDED_RECORD_LENGTH : RECORD_LENGTH;
}

/** The acquisition control record of 0x5430; a stop record (null parameters) is all zero. */
export function buildControlRecord(
  length: number,
  start: { intervalMs: number; mfcSetpoint: number; gss: GssOptions } | null,
): Uint8Array {
  if (!start) return new Uint8Array(length);
  const fields: LeField[] = [['u8', 1], ['i32', start.intervalMs], ['i32', start.mfcSetpoint]];
  if (length === EXTENDED_RECORD_LENGTH) {
    fields.push(['u16', start.gss.filter], ['u8', start.gss.setZero ? 1 : 0], ['u16', start.gss.zeroFallback]);
  }
  return pack(...fields);
}

async function attempt(write: () => Promise<void>): Promise<boolean> {
  try {
    await write();
    return true;
  } catch {
    return false;
  }
}

export async function startBleAcquisition(
  deviceId: string,
  fwVersion: string,
  intervalMs: number,
  mfcSetpoint: number,
  gss: GssOptions,
  cuvelo: boolean,
  mireo: boolean,
): Promise<boolean> {
  let ok: boolean;
  if (versionGte(fwVersion, 0, 5, 0)) {
    const record = buildControlRecord(controlRecordLength(fwVersion, cuvelo), { intervalMs, mfcSetpoint, gss });
    ok = await attempt(() => writeBytes(deviceId, SVC, '5430', record, mireo));
  } else {
    ok = await attempt(() => writeBytes(deviceId, SVC, '5331', pack(['i32', intervalMs]), true));
    if (ok) {
      // The set point is optional on older firmware: a refusal does not stop the start.
      await attempt(() => writeBytes(deviceId, SVC, '5327', pack(['i32', mfcSetpoint]), true));
      ok = await attempt(() => writeBytes(deviceId, SVC, '5330', Uint8Array.of(1), true));
    }
  }
  if (ok) await rearmInstrumentMonitors(deviceId);
  return ok;
}

export async function stopBleAcquisition(
  deviceId: string,
  fwVersion: string,
  cuvelo: boolean,
  mireo: boolean,
): Promise<boolean> {
  if (versionGte(fwVersion, 0, 5, 0)) {
    const record = buildControlRecord(controlRecordLength(fwVersion, cuvelo), null);
    return attempt(() => writeBytes(deviceId, SVC, '5430', record, mireo));
  }
  return attempt(() => writeBytes(deviceId, SVC, '5330', Uint8Array.of(0), true));
}

/** Resets the series and starts the instrument; answers whether it started. */
export async function startAcquisition(): Promise<boolean> {
  const store = useStore.getState();
  const instrument = store.instrument;
  const intervalMs = store.acquisitionIntervalMs;
  const mfcSetpoint = store.acquisitionMfcSetpoint;
  const gss: GssOptions = {
    filter: store.acquisitionGssFilter,
    setZero: store.acquisitionSetGssZero,
    zeroFallback: store.acquisitionGssZeroFallback,
  };
  store.resetAcquisition();
  store.resetChartInteg();
  const portable = instrument?.operatingMode === 0;
  // The answer changes nothing that follows, and the position service may take long to give one: the start
  // record goes out at once, at the moment the acquisition's time origin was just set.
  if (portable) void requestGeoPermission();

  let started = false;
  if (instrument?.connection === 'wifi') {
    started = await startNetworkAcquisition(intervalMs, mfcSetpoint, gss).catch(() => false);
  } else if (instrument) {
    started = await startBleAcquisition(
      instrument.address,
      instrument.fwVersion,
      intervalMs,
      mfcSetpoint,
      gss,
      instrument.model === 'Cuvelo',
      instrument.model === 'Mireo',
    );
  }
  if (started && portable) startGeoAcquisition(intervalMs);
  if (started) {
    await startChamberStreaming().catch(() => undefined);
    await activateKeepAwake(ACQUISITION_KEEP_AWAKE_TAG).catch(() => undefined);
  }
  return started;
}

/** Stops the instrument; positions and keep-awake stop whatever the link answers. The series stay. */
export async function stopAcquisition(): Promise<boolean> {
  const instrument = useStore.getState().instrument;
  let stopped = false;
  if (instrument?.connection === 'wifi') {
    stopped = await stopNetworkAcquisition().catch(() => false);
  } else if (instrument) {
    stopped = await stopBleAcquisition(
      instrument.address,
      instrument.fwVersion,
      instrument.model === 'Cuvelo',
      instrument.model === 'Mireo',
    );
  }
  await endAcquisitionEffects();
  return stopped;
}
