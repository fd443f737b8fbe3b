// Firmware updates of the instrument, its boards and the accumulation chamber.
export { crc32 } from '../bytes/crc32';
export {
  CHAMBER_FW_STREAM,
  CUVELO_FW_STREAM,
  TARN_FW_STREAM,
  downloadFirmware,
  downloadTarnFirmware,
  fetchLatestFirmware,
  fetchLatestTarnFirmware,
  isNewerVersion,
  parseDescriptor,
  type FirmwareRelease,
} from './server';
export { runFwUpdate, type FwOutcome, type FwTransport } from './run';
export { driveFwUpdate, FW_KEEP_AWAKE_TAG, FW_PROGRESS_INTERVAL_MS } from './driver';
export { bleChamberFwTransport, bleCuveloFwTransport, bleTarnFwTransport, bleVexelFwTransport } from './bleTransports';
export { tarnChunkText, wsTarnFwTransport, wsVexelFwTransport } from './wsTransports';
export { updateChamberFirmware, updateCuveloFirmware, updateTarnFirmware, updateVexelFirmware } from './update';
export { bytesToB64 } from '../instrument/gatt';
