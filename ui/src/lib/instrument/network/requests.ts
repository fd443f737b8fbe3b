// Requests over the open network connection; each answers null or false when none is open.
import { changeIdAckSupported, managementAckSupported } from '../../gates/firmware';
import { useStore } from '../../store';
import { WS_FW_CHUNK_TIMEOUT_MS, WsCommand } from './commands';
import { currentConnection, isCurrent } from './current';
import { sensorsFromDimensions } from './dimensions';
import type { WsReply, WsRequest } from './commands';
import type { GssOptions } from '../acquisitionOptions';

/** The reply for a request when the instrument reports success; null otherwise or without a connection. */
export async function wsRequest(request: WsRequest, timeoutMs?: number): Promise<WsReply | null> {
  const connection = currentConnection();
  return connection ? connection.link.request(request, timeoutMs) : null;
}

/** A raw-text request (a firmware chunk): true only when the instrument answered it with success. */
export async function wsRequestRaw(text: string, timeoutMs = WS_FW_CHUNK_TIMEOUT_MS): Promise<boolean> {
  const connection = currentConnection();
  return connection ? connection.link.requestRaw(text, timeoutMs) : false;
}

/** True when the instrument acknowledged the request. */
async function acknowledged(request: WsRequest): Promise<boolean> {
  return (await wsRequest(request)) !== null;
}

/** Firmware that passes the gate acknowledges the request; older firmware is only sent it. */
async function acknowledgedWhen(gate: (fwVersion: string) => boolean, request: WsRequest): Promise<boolean> {
  const connection = currentConnection();
  if (!connection) return false;
  if (gate(connection.fwVersion)) return (await connection.link.request(request)) !== null;
  return connection.link.send(request);
}

/** The clock as `SetTime` carries it: [seconds ÷ 65536, seconds mod 65536], whole seconds. */
export function setTimeValue(nowMs: number): [number, number] {
  const seconds = Math.round(nowMs / 1000);
  return [Math.floor(seconds / 65536), seconds % 65536];
}

/** Sets the instrument's clock; not acknowledged. */
export function wsSetTime(nowMs = Date.now()): boolean {
  return currentConnection()?.link.send({ c: WsCommand.SetTime, v: setTimeValue(nowMs) }) ?? false;
}

/** A `NextCycle` value: seconds since the epoch as one number or as [high 16 bits, low 16 bits]. */
export function nextCycleFromValue(v: unknown): number | null {
  if (typeof v === 'number' && Number.isFinite(v)) return v;
  if (Array.isArray(v) && v.length === 2 && v.every((x) => typeof x === 'number' && Number.isFinite(x))) {
    return v[0] * 65536 + v[1];
  }
  return null;
}

/** The next cycle's start of an instrument in fixed mode, seconds since the epoch. */
export async function wsNextCycle(): Promise<number | null> {
  const reply = await wsRequest({ c: WsCommand.NextCycle });
  return reply ? nextCycleFromValue(reply.v) : null;
}

/** Starts a manual acquisition at the given sampling interval and MFC setpoint. */
export function startNetworkAcquisition(intervalMs: number, mfcSetpoint: number, gss: GssOptions): Promise<boolean> {
  return acknowledged({
    c: WsCommand.ManualSampling,
    v: true,
    s: mfcSetpoint,
    i: intervalMs,
    f: gss.filter,
    sz: gss.setZero,
    z: gss.zeroFallback,
  });
}

export function stopNetworkAcquisition(): Promise<boolean> {
  return acknowledged({ c: WsCommand.ManualSampling, v: false });
}

/** Asks for the stream descriptions again and replaces the instrument's streams with them. */
export async function wsRefreshSensors(): Promise<boolean> {
  const connection = currentConnection();
  if (!connection) return false;
  const reply = await connection.link.request({ c: WsCommand.GetDimensions });
  if (!reply || !isCurrent(connection)) return false;
  useStore.getState().setInstrumentSensors(sensorsFromDimensions(reply.v));
  return true;
}

export const wsOpenChamber = () => acknowledged({ c: WsCommand.OpenChamber });
export const wsCloseChamber = () => acknowledged({ c: WsCommand.CloseChamber });
export const wsFormatSd = () => acknowledged({ c: WsCommand.FormatSd });
export const wsScanSensors = () => acknowledged({ c: WsCommand.ScanSensors });
export const wsSendUnsentData = () => acknowledged({ c: WsCommand.SendUnsentData });
export const wsToggleSensorMonitor = () => acknowledged({ c: WsCommand.SensorMonitor });
export const wsReset = () => acknowledgedWhen(managementAckSupported, { c: WsCommand.Reset });
export const wsResetToBootloader = () => acknowledgedWhen(managementAckSupported, { c: WsCommand.ResetToBootloader });
export const wsChangeDeviceId = (id: number) =>
  acknowledgedWhen(changeIdAckSupported, { c: WsCommand.DeviceId, v: id });
