// Records the central store holds beside the saved ones of ../types.
import type { TrackPoint } from '../types';

export type ConnectionKind = 'ble' | 'wifi';

export interface InstrumentInfo {
  name: string;
  model: 'TARN' | 'Cuvelo' | 'Mireo';
  fwVersion: string;
  /** Supply voltage in volts from stream 53a2, 0 when unknown. */
  batteryPct: number;
  /** 0 portable, 1 fixed. */
  operatingMode: number;
  samplingPoint: string;
  connection: ConnectionKind;
  rssi: number | null;
  /** Device id or network host. */
  address: string;
  uptime: number | null;
}

export interface DeviceEntry {
  id: string;
  name: string;
  kind: 'ble' | 'mdns';
  rssi: number | null;
  address: string;
  typeName?: string;
  samplingPoint?: string;
  connectedAt?: number;
}

export type SensorKind = 'flux' | 'rec' | 'sng';

/** One stream of the connected instrument or chamber. */
export interface Sensor {
  id: string;
  name: string;
  unit: string;
  value: number | null;
  status: string;
  trend: number | null;
  desc: string;
  kind: SensorKind;
  hidden?: boolean;
}

export type PeripheralKind = 'chamber' | 'gps';

export interface Peripheral {
  kind: PeripheralKind;
  id: string | null;
  name: string;
  connected: boolean;
  rssi: number | null;
}

export interface ScanResult {
  id: string;
  name: string;
  rssi: number | null;
}

export interface GloDevice {
  mac: string;
  name: string;
  bonded?: boolean;
}

export interface PositionFix {
  lat: number;
  lon: number;
  alt: number | null;
  tMs: number;
}

export type FwUpdatePhase = 'idle' | 'preparing' | 'uploading' | 'installing' | 'done' | 'error';

export interface FwUpdateState {
  phase: FwUpdatePhase;
  progress: number;
  error: string | null;
}

export type SensorScanStatus = 'scanning' | 'found' | 'notFound';

export interface SensorScanItem {
  name: string;
  status: SensorScanStatus;
}

export interface ArchiveFilters {
  site: string | null;
  /** Start of the day, ms. */
  date: number | null;
  campaign: string | null;
}

export type SnackbarKind = 'ok' | 'err' | 'info';

export interface Snackbar {
  message: string;
  kind: SnackbarKind;
}

export interface IntegrationRange {
  start: number | null;
  end: number | null;
}

export interface ConfirmRequest {
  title: string;
  message: string;
  confirmLabel: string;
  cancelLabel: string;
  destructive?: boolean;
  onConfirm: () => void | Promise<void>;
  onCancel?: () => void;
}

export interface GpsTrackInfo {
  points: number;
  startMs: number | null;
  endMs: number | null;
}

export type ReconnectTarget = 'instrument' | 'chamber';

export type { TrackPoint };

/** The instrument's state by name; samples join the series only while "acquiring". */
export type SensorModeName =
  | 'unknown'
  | 'paused'
  | 'warmUp'
  | 'startCleaning'
  | 'acquiring'
  | 'endCleaning'
  | 'dataWrite'
  | 'initPump'
  | 'calibrateGSS'
  | 'stopPump'
  | 'startAcquisition'
  | 'liveData';
