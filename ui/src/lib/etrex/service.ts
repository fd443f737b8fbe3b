// Garmin handhelds as external GPS trackers: scanning, the diagnostic connection that remembers a handheld,
// the latest track into the store (through the host for an eTrex SE, through the interface's own session
// otherwise), the plan upload, geotagging a just-saved acquisition, and forgetting. Every step goes to the GPS
// log; failures are logged and answered as false or null.
import { isDesktopHost } from '@/lib/bridge/host';
import { checkAndRequestBlePermissions, DeviceScan, getBleManager } from '@/lib/ble';
import { reconcileAcquisitionById } from '@/lib/db';
import { SYNC_CAPABILITY_ACTIVE_LINES, SYNC_TYPE_FULL, SYNC_TYPE_INCREMENTAL } from '@/lib/gfdi';
import { useStore, type ScanResult } from '@/lib/store';
import { etrexOperation, runExclusive } from '@/lib/store/deviceOperation';
import { correlateFix, mergeTrackPoints } from '@/lib/track';
import { sortByTime, usablePoints } from '@/lib/track/order';
import type { TrackPoint } from '@/lib/types';
import { GarminConnection, type LinkLogRecord } from './connection';
import { FIT_TYPE_ACTIVITY, type DirectoryEntry } from './fileTransfer';
import { UPLOAD_PROTOCOL_REV } from './identifiers';
import { nativeDownloadTracks, nativeUploadPlan, removeBond } from './native';
import type { PlanWaypoint } from './plan';
import { readSavedDevice, removeSavedDevice, writeSavedDevice } from '@/lib/settings/savedDevice';

export const ETREX_SCAN_MS = 15_000;
export const ETREX_SAVED_DEVICE_KEY = 'etrex.savedDevice';
export const ETREX_SYNC_BASELINE_KEY = 'etrex.syncBaseline';
const SCAN_NAME = /etrex|gpsmap|montana|inreach|garmin/i;
const ETREX_SE = /etrex\s*se(?![A-Za-z0-9_])/i;

export const isEtrexSe = (name: string) => ETREX_SE.test(name);

let scanTimer: ReturnType<typeof setTimeout> | null = null;
const scan = new DeviceScan();
let geotagging = false;

const store = () => useStore.getState();
const log = (line: string) => store().appendGpsLog(line);
const messageOf = (err: unknown) => (err instanceof Error ? err.message : String(err));

// ---- storage

function readBaseline(): string[] {
  try {
    const value: unknown = JSON.parse(localStorage.getItem(ETREX_SYNC_BASELINE_KEY) ?? '[]');
    return Array.isArray(value) ? value.filter((id): id is string => typeof id === 'string') : [];
  } catch {
    return [];
  }
}

function writeBaseline(ids: string[]) {
  try {
    localStorage.setItem(ETREX_SYNC_BASELINE_KEY, JSON.stringify(ids));
  } catch {
    // The next synchronisation is full again: nothing lost.
  }
}

const isIncremental = (deviceId: string) => readBaseline().includes(deviceId);

function addToBaseline(deviceId: string) {
  const ids = readBaseline();
  if (!ids.includes(deviceId)) writeBaseline([...ids, deviceId]);
}

function remember(handheld: ScanResult) {
  const saved = { id: handheld.id, name: handheld.name };
  store().setGpsSavedDevice({ ...saved, rssi: handheld.rssi });
  store().clearGpsScanResults();
  writeSavedDevice(ETREX_SAVED_DEVICE_KEY, saved);
}

// ---- scanning

export async function scanForEtrex(): Promise<void> {
  if (!isDesktopHost() || !(await checkAndRequestBlePermissions())) return;
  store().clearGpsScanResults();
  store().setGpsScanning(true);
  if (scanTimer) clearTimeout(scanTimer);
  scanTimer = null;
  try {
    await scan.start(getBleManager(), null, (error, device) => {
      if (error || !device) {
        store().setGpsScanning(false);
        return;
      }
      // The host reports the advertised local name as the name of a device that has none of its own.
      const name = device.name ?? '';
      if (name && SCAN_NAME.test(name)) store().addGpsScanResult({ id: device.id, name, rssi: device.rssi ?? 0 });
    });
  } catch {
    store().setGpsScanning(false);
    return;
  }
  scanTimer = setTimeout(() => void stopEtrexScan(), ETREX_SCAN_MS);
}

export async function stopEtrexScan(): Promise<void> {
  if (scanTimer) clearTimeout(scanTimer);
  scanTimer = null;
  store().setGpsScanning(false);
  try {
    await scan.stop();
  } catch {
    // A scan that cannot be stopped ends by itself on the host.
  }
}

// ---- shared steps

/** A connection whose link records become GPS log lines, timed from the previous record. */
function loggedConnection(deviceId: string): GarminConnection {
  const connection = new GarminConnection(deviceId);
  let last: number | null = null;
  connection.setLogger((r: LinkLogRecord) => {
    const now = performance.now();
    const ms = last === null ? 0 : Math.round(now - last);
    last = now;
    log(`+${ms}ms ${r.dir === 'rx' ? '<-' : '->'} ${r.name} (${r.type}) ${r.size}B`);
  });
  return connection;
}

function logResultLines(result: { capabilities: number | bigint; activeLines: number; skipped: number }) {
  const { capabilities: c } = result;
  const capabilities = typeof c === 'bigint' ? c : BigInt(Number.isInteger(c) ? c : 0);
  const active = (capabilities & BigInt(SYNC_CAPABILITY_ACTIVE_LINES)) !== 0n;
  log(`capabilities=0x${capabilities.toString(16)} active-lines=${active ? 'yes' : 'no'}`);
  if (result.activeLines > 0) log(`active recording(s) synced: ${result.activeLines}`);
  if (result.skipped > 0) log(`skipped ${result.skipped} non-track line(s) (routes/courses)`);
}

/** Puts new points into the store's track and answers the track that results. Points without a time or
 *  at no real place never enter a track. */
function takeTrack(incremental: boolean, newPoints: TrackPoint[]): TrackPoint[] | null {
  const points = usablePoints(newPoints);
  const stored = store().gpsTrack;
  if (incremental && stored && stored.length > 0) {
    if (points.length === 0) return stored;
    const merged = mergeTrackPoints([stored, points]);
    store().setGpsTrack(merged);
    return merged;
  }
  if (points.length > 0) {
    const sorted = sortByTime(points);
    store().setGpsTrack(sorted);
    return sorted;
  }
  return stored;
}

async function synchronise(connection: GarminConnection, deviceId: string) {
  const incremental = isIncremental(deviceId);
  log(`running EXPLORE_SYNC ${incremental ? 'incremental' : 'full'} sync…`);
  const result = await connection.exploreSyncDownloadTracks(incremental ? SYNC_TYPE_INCREMENTAL : SYNC_TYPE_FULL);
  logResultLines(result);
  if (result.finished && !incremental) addToBaseline(deviceId);
  return { incremental, result };
}

async function legacyActivities(connection: GarminConnection): Promise<DirectoryEntry[]> {
  log('listing directory…');
  const entries = await connection.listDirectory();
  const activities = entries
    .filter((e) => e.fitType === FIT_TYPE_ACTIVITY && e.size > 0)
    .sort((a, b) => b.stamp - a.stamp);
  log(`directory: ${entries.length} files, ${activities.length} activities`);
  for (const e of entries) log(`  idx=${e.index} fitType=${e.fitType} size=${e.size}B stamp=${e.stamp}`);
  return activities;
}

const firstElementText = (xml: string, name: string) =>
  new RegExp(`<${name}\\b[^>]*>([\\s\\S]*?)</${name}\\s*>`).exec(xml)?.[1] ?? '?';

// ---- operations

// One operation on the handheld at a time: a second session's CLOSE_ALL would end the first one's registration.

export async function runEtrexDiagnostic(handheld: ScanResult, autoConnect = false): Promise<boolean> {
  if (!isDesktopHost()) return false;
  return runExclusive(etrexOperation, false, () => diagnose(handheld, autoConnect));
}

async function diagnose(handheld: ScanResult, autoConnect: boolean): Promise<boolean> {
  const connection = loggedConnection(handheld.id);
  try {
    await stopEtrexScan();
    store().clearGpsLog();
    log(autoConnect ? 'reconnecting (no scan)…' : 'connecting…');
    await connection.open({ autoConnect });
    remember(handheld);
    log('registered GFDI · downloading manifest…');
    const manifest = await connection.downloadDeviceManifest();
    log(`manifest OK: ${firstElementText(manifest, 'Description')} (sw ${firstElementText(manifest, 'SoftwareVersion')}, ${manifest.length}B)`);
    const se = isEtrexSe(handheld.name);
    const activities = se ? [] : await legacyActivities(connection);
    if (activities.length === 0) {
      log(se ? 'eTrex SE — EXPLORE_SYNC only' : 'legacy directory empty — using EXPLORE_SYNC');
      try {
        const { incremental, result } = await synchronise(connection, handheld.id);
        log(`explore-sync: ${result.lineCount} line(s), ${result.points.length} track points`);
        const track = takeTrack(incremental, result.points);
        if (track && track.length > 0) log(`track loaded into the app (${track.length} pts)`);
      } catch (err) {
        log(`explore-sync failed: ${messageOf(err)}`);
      }
    }
    return true;
  } catch (err) {
    log(`✗ ${messageOf(err)}`);
    return false;
  } finally {
    await connection.close();
  }
}

export async function reconnectSavedEtrex(): Promise<boolean> {
  const saved = store().gpsSavedDevice;
  return saved ? runEtrexDiagnostic(saved, true) : false;
}

/** Reads `pointsJson` of the host's download; anything but a JSON array gives no points. */
function parseNativePoints(text: string): TrackPoint[] {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return [];
  }
  if (!Array.isArray(value)) return [];
  return value.flatMap((p: unknown) => {
    if (typeof p !== 'object' || p === null) return [];
    const { tMs, lat, lon, ele } = p as Record<string, unknown>;
    if (typeof lat !== 'number' || typeof lon !== 'number' || !Number.isFinite(lat) || !Number.isFinite(lon)) return [];
    return [{ tMs: typeof tMs === 'number' ? tMs : NaN, lat, lon, ele: typeof ele === 'number' ? ele : null }];
  });
}

async function downloadNative(handheld: ScanResult): Promise<TrackPoint[] | null> {
  store().clearGpsLog();
  log('— download latest track (native) —');
  await getBleManager().cancelDeviceConnection(handheld.id).catch(() => undefined);
  try {
    const incremental = isIncremental(handheld.id);
    log(`running EXPLORE_SYNC ${incremental ? 'incremental' : 'full'} sync (native)…`);
    const result = await nativeDownloadTracks(handheld.id, incremental ? SYNC_TYPE_INCREMENTAL : SYNC_TYPE_FULL);
    if (!result) return null;
    for (const line of result.log ?? []) log(line);
    const points = parseNativePoints(result.pointsJson);
    logResultLines(result);
    log(`explore-sync (native): ${result.lineCount} line(s), ${points.length} point(s), finished=${result.finished}`);
    if (result.finished && !incremental) addToBaseline(handheld.id);
    remember(handheld);
    const track = takeTrack(incremental, points);
    if (track && track.length > 0) log(`track loaded into the app (${track.length} pts)`);
    return track ?? [];
  } catch (err) {
    log(`✗ ${messageOf(err)}`);
    return null;
  }
}

async function downloadOwnSession(handheld: ScanResult, autoConnect: boolean): Promise<TrackPoint[] | null> {
  const connection = loggedConnection(handheld.id);
  try {
    log('— download latest track —');
    log(autoConnect ? 'reconnecting (no scan)…' : 'connecting…');
    await connection.open({ autoConnect });
    remember(handheld);
    const [newest] = await legacyActivities(connection);
    if (newest) {
      log(`downloading activity idx=${newest.index} (${newest.size}B)…`);
      const points = usablePoints(await connection.downloadActivity(newest.index));
      log(`parsed ${points.length} track points`);
      if (points.length > 0) store().setGpsTrack(points);
      return points;
    }
    const { incremental, result } = await synchronise(connection, handheld.id);
    log(`explore-sync: ${result.lineCount} line(s), ${result.points.length} new track point(s)`);
    return takeTrack(incremental, result.points) ?? [];
  } catch (err) {
    log(`✗ ${messageOf(err)}`);
    return null;
  } finally {
    await connection.close();
  }
}

export async function downloadEtrexLatestTrack(handheld: ScanResult, autoConnect = false): Promise<TrackPoint[] | null> {
  if (!isDesktopHost()) return null;
  return runExclusive(etrexOperation, null, async () => {
    await stopEtrexScan();
    return isEtrexSe(handheld.name) ? downloadNative(handheld) : downloadOwnSession(handheld, autoConnect);
  });
}

export async function uploadPlanToEtrex(
  handheld: ScanResult,
  points: readonly PlanWaypoint[],
  campaignId: string,
  campaignName: string,
): Promise<{ served: number; finished: boolean } | null> {
  if (points.length === 0 || !isDesktopHost()) return null;
  return runExclusive(etrexOperation, null, () => uploadPlan(handheld, points, campaignId, campaignName));
}

async function uploadPlan(
  handheld: ScanResult,
  points: readonly PlanWaypoint[],
  campaignId: string,
  campaignName: string,
): Promise<{ served: number; finished: boolean } | null> {
  try {
    await stopEtrexScan();
    store().clearGpsLog();
    log(`— upload plan to eTrex (native serve rev ${UPLOAD_PROTOCOL_REV}) —`);
    log(`${points.length} waypoint(s)`);
    await getBleManager().cancelDeviceConnection(handheld.id).catch(() => undefined);
    const result = await nativeUploadPlan(handheld.id, points, campaignId, campaignName);
    if (!result) return null;
    remember(handheld);
    for (const line of result.log ?? []) log(line);
    log(result.diagnostics);
    log(`plan upload (native rev ${UPLOAD_PROTOCOL_REV}): device pulled ${result.served}/${points.length} waypoint(s), finished=${result.finished}`);
    return { served: result.served, finished: result.finished };
  } catch (err) {
    log(`✗ ${messageOf(err)}`);
    return null;
  }
}

/** Geotags a just-saved acquisition from the remembered handheld's latest track; runs once at a time and never
 *  while another connection to the handheld is being made (that would end its registration). */
export async function autoGeotagAcquisition(acquisitionId: number, snackbarText: string): Promise<void> {
  const s = store();
  const saved = s.gpsSavedDevice;
  if (geotagging || etrexOperation.isSet() || !saved || !s.instrument || s.instrument.operatingMode !== 0) return;
  geotagging = true;
  try {
    const track = await downloadEtrexLatestTrack(saved, true);
    if (track && track.length > 0 && (await reconcileAcquisitionById(acquisitionId, track, undefined, correlateFix))) {
      store().showSnackbar(snackbarText, 'ok');
    }
  } catch {
    // Geotagging is a bonus on top of a save that already succeeded.
  } finally {
    geotagging = false;
  }
}

/** Puts the remembered handheld in the store; anything but a stored object with text `id` and `name` is ignored. */
export async function loadSavedEtrex(): Promise<void> {
  const saved = readSavedDevice(ETREX_SAVED_DEVICE_KEY, 'id');
  if (saved) store().setGpsSavedDevice({ ...saved, rssi: null });
}

/**
 * Forgets the remembered handheld: its connection, its pairing, its storage and its sync baseline. An operation
 * of its own, so that a Download or Reconnect pressed meanwhile cannot pair and remember it again; false when
 * another operation runs and nothing was forgotten.
 */
export async function forgetEtrex(): Promise<boolean> {
  return runExclusive(etrexOperation, false, async () => {
    await stopEtrexScan();
    const saved = store().gpsSavedDevice;
    if (saved) {
      await getBleManager().cancelDeviceConnection(saved.id).catch(() => undefined);
      await removeBond(saved.id);
    }
    store().setGpsSavedDevice(null);
    removeSavedDevice(ETREX_SAVED_DEVICE_KEY);
    if (saved) {
      const ids = readBaseline();
      if (ids.includes(saved.id)) writeBaseline(ids.filter((id) => id !== saved.id));
    }
    return true;
  });
}
