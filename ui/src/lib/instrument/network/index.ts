// The network instrument over WebSocket.
export {
  WsCommand,
  WS_FW_CHUNK_TIMEOUT_MS,
  WS_FW_INSTALL_TIMEOUT_MS,
  WS_LIVENESS_TIMEOUT_MS,
  WS_OPEN_TIMEOUT_MS,
  WS_REPLY_TIMEOUT_MS,
  type WsCommandCode,
  type WsReply,
  type WsRequest,
} from './commands';
export { networkHostText, networkWsUrl } from './address';
export { decodeBinaryFrame, parseTextMessage, type Reading } from './frames';
export { sensorsFromDimensions } from './dimensions';
export { LIVENESS_PERIOD_MS } from './liveness';
export { connectNetworkDevice, disconnectNetworkDevice } from './session';
export {
  nextCycleFromValue,
  setTimeValue,
  startNetworkAcquisition,
  stopNetworkAcquisition,
  wsChangeDeviceId,
  wsCloseChamber,
  wsFormatSd,
  wsNextCycle,
  wsOpenChamber,
  wsRefreshSensors,
  wsRequest,
  wsRequestRaw,
  wsReset,
  wsResetToBootloader,
  wsScanSensors,
  wsSendUnsentData,
  wsSetTime,
  wsToggleSensorMonitor,
} from './requests';
export { TARN_WS_PORT } from '../../mdns';
