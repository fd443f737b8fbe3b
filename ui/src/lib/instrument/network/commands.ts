// The network instrument's command codes, reply shape and time-outs.

/** Request codes (the request's `c`; a reply names the code it answers in `a`). */
export const WsCommand = {
  DeviceName: 1,
  SetTime: 10,
  GetFirmwareVersion: 11,
  OperatingMode: 12,
  SystemStatus: 15,
  NextCycle: 16,
  RequestBatteryStatus: 17,
  FormatSd: 18,
  StartFwUpdate: 21,
  FwChunk: 22,
  InstallFwUpdate: 23,
  GetDimensions: 24,
  StartVexelFwUpdate: 25,
  InstallVexelFwUpdate: 26,
  ManualSampling: 30,
  OpenChamber: 33,
  CloseChamber: 34,
  Reset: 40,
  ResetToBootloader: 41,
  DeviceId: 42,
  Config: 43,
  ScanSensors: 70,
  SendUnsentData: 74,
  VexelVersion: 75,
  VexelGetConfig: 76,
  VexelSetConfig: 77,
  SensorMonitor: 78,
} as const;

export type WsCommandCode = (typeof WsCommand)[keyof typeof WsCommand];

/** A JSON request: the command code in `c`, its own keys beside it. */
export interface WsRequest {
  c: number;
  [key: string]: unknown;
}

/** A reply: the code answered, success, an optional value and, for some codes, keys of their own. */
export interface WsReply {
  a: number;
  r: boolean;
  v?: unknown;
  [key: string]: unknown;
}

export const WS_OPEN_TIMEOUT_MS = 10000;
export const WS_REPLY_TIMEOUT_MS = 10000;
export const WS_LIVENESS_TIMEOUT_MS = 4000;
export const WS_FW_CHUNK_TIMEOUT_MS = 30000;
export const WS_FW_INSTALL_TIMEOUT_MS = 60000;
