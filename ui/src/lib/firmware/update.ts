// The four update operations: the instrument, the Cuvelo, a sensor board and the accumulation chamber.
import { connectedChamberId, pauseChamberStreaming, resumeChamberStreaming } from '../instrument/chamber';
import { queryVexelVersion, refreshDetectedVexels, type DetectedVexel } from '../instrument/boards';
import { isReconnecting } from '../reconnect';
import { useStore } from '../store';
import { firmwareOperation, runExclusive } from '../store/deviceOperation';
import { bleChamberFwTransport, bleCuveloFwTransport, bleTarnFwTransport, bleVexelFwTransport } from './bleTransports';
import { driveFwUpdate, type FwConfirm } from './driver';
import type { FwTransport } from './run';
import { wsTarnFwTransport, wsVexelFwTransport } from './wsTransports';
import { UNKNOWN_VERSION, versionGte } from '../gates/firmware';

/** How often, and how long, a board or the chamber is asked for its new version after an unacknowledged install. */
export const CONFIRM_POLL_MS = 2000;
export const CONFIRM_LIMIT_MS = 120000;

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

/**
 * Asks `current` every 2000 ms, one ask at a time (a slow answer never overlaps the next ask), for up to
 * 120000 ms; a version that differs from the remembered one confirms. "0.0.0" is no version: a board or
 * chamber that reads it has not proved the install.
 */
export function versionWatch(remembered: string | null, current: () => Promise<string | null>, giveUp: () => boolean = () => false): FwConfirm {
  return async () => {
    // On the monotonic clock: a time sync that sets the clock back must not stretch the watch.
    const end = performance.now() + CONFIRM_LIMIT_MS;
    while (performance.now() < end) {
      const asked = performance.now();
      const version = await current().catch(() => null);
      if (version && version !== UNKNOWN_VERSION && version !== remembered) return true;
      if (giveUp()) return false;
      await sleep(Math.max(0, CONFIRM_POLL_MS - (performance.now() - asked)));
    }
    return false;
  };
}

/** Sets the state a new update starts in, builds the transport and drives the update. */
async function begin(image: Uint8Array, build: () => Promise<FwTransport | null>, confirm?: FwConfirm): Promise<boolean> {
  const { setFwUpdate } = useStore.getState();
  setFwUpdate({ phase: 'uploading', progress: 0, error: null });
  let transport: FwTransport | null = null;
  try {
    transport = await build();
  } catch (e) {
    console.warn('[firmware] transport could not be built:', e);
  }
  if (!transport) {
    useStore.getState().setFwUpdate({ phase: 'error', error: 'transport' });
    return false;
  }
  return driveFwUpdate(image, transport, confirm);
}

/**
 * One update at a time, held from before the first wait: a second start while one runs answers false at once
 * and changes nothing, neither the first's progress nor, for the chamber, its paused streaming.
 */
const oneAtATime = (update: () => Promise<boolean>): Promise<boolean> => runExclusive(firmwareOperation, false, update);

export function updateTarnFirmware(image: Uint8Array): Promise<boolean> {
  return oneAtATime(() => {
    const instrument = useStore.getState().instrument;
    return begin(image, async () => {
      if (!instrument || instrument.model !== 'TARN') return null;
      return instrument.connection === 'wifi' ? wsTarnFwTransport(instrument.fwVersion) : bleTarnFwTransport(instrument.address, instrument.fwVersion);
    });
  });
}

export function updateCuveloFirmware(image: Uint8Array): Promise<boolean> {
  return oneAtATime(() => {
    const instrument = useStore.getState().instrument;
    return begin(image, async () =>
      instrument && instrument.model === 'Cuvelo' && instrument.connection === 'ble' ? bleCuveloFwTransport(instrument.address) : null,
    );
  });
}

export function updateVexelFirmware(boardType: number, image: Uint8Array): Promise<boolean> {
  return oneAtATime(() => updateVexel(boardType, image));
}

function updateVexel(boardType: number, image: Uint8Array): Promise<boolean> {
  const s = useStore.getState();
  const instrument = s.instrument;
  const remembered = ((s.detectedVexels as DetectedVexel[] | null) ?? []).find((b) => b.type === boardType)?.version ?? null;
  const confirm = versionWatch(remembered, async () => {
    const version = await queryVexelVersion(boardType);
    if (version && version !== UNKNOWN_VERSION && version !== remembered) void refreshDetectedVexels().catch(() => undefined);
    return version;
  });
  return begin(
    image,
    async () => {
      if (!instrument || instrument.model !== 'TARN' || !versionGte(instrument.fwVersion, 0, 7, 0)) return null;
      return instrument.connection === 'wifi'
        ? wsVexelFwTransport(boardType)
        : bleVexelFwTransport(instrument.address, boardType, instrument.fwVersion);
    },
    confirm,
  );
}

export function updateChamberFirmware(image: Uint8Array): Promise<boolean> {
  return oneAtATime(() => updateChamber(image));
}

async function updateChamber(image: Uint8Array): Promise<boolean> {
  const deviceId = connectedChamberId();
  const remembered = useStore.getState().chamberFwVersion;
  let sawReconnect = false;
  const confirm = versionWatch(
    remembered,
    async () => useStore.getState().chamberFwVersion,
    () => {
      // Once the chamber's reconnect has been seen, its end without a new version means the install failed.
      const running = isReconnecting('chamber');
      if (running) sawReconnect = true;
      return sawReconnect && !running && useStore.getState().chamberFwVersion === remembered;
    },
  );
  if (deviceId) pauseChamberStreaming();
  const ok = await begin(image, async () => (deviceId ? bleChamberFwTransport(deviceId, remembered ?? UNKNOWN_VERSION) : null), confirm);
  if (!ok && deviceId) await resumeChamberStreaming().catch(() => undefined);
  return ok;
}
