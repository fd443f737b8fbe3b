export { nmeaChecksumOk, parseNmeaSentence, sentenceToFix, type NmeaFix, type NmeaSentence } from './nmea';
export {
  GLO_DISCOVERY_MS,
  GLO_IOS_HINT,
  GLO_SAVED_DEVICE_KEY,
  GLO_SUPPORTED,
  connectGlo,
  disconnectGlo,
  forgetGlo,
  loadSavedGlo,
  startGloDiscovery,
  stopGloDiscovery,
} from './service';
