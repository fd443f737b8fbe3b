// Records read from a backup file come from outside: each is checked field by field and rebuilt from the
// fields the application knows, so that nothing malformed reaches the database (where a bad row would break
// every later listing) and nothing unknown rides along.
import type {
  Campaign,
  CampaignParams,
  CampaignStatus,
  Dimension,
  DimensionKind,
  GeoStat,
  GeoStats,
  NewAcquisition,
  PlanPattern,
  PlanPoint,
  Regression,
  Sample,
  TrackFix,
  TrackFixSource,
} from '@/lib/types';
import { wrapLongitude } from '@/lib/campaign/geodesy';
import { textKeyed } from '@/lib/keyed/textKeyed';

/** The backup file cannot be imported; `reason` says which part is wrong (for the console, not the operator). */
export class InvalidBackupError extends Error {
  constructor(readonly reason: string) {
    super(`Invalid backup: ${reason}`);
    this.name = 'InvalidBackupError';
  }
}

type Json = Record<string, unknown>;

const isObject = (v: unknown): v is Json => typeof v === 'object' && v !== null && !Array.isArray(v);
export const isFiniteNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

function fail(where: string, what: string): never {
  throw new InvalidBackupError(`${where}: ${what}`);
}

/** Reads one field; a missing (undefined) field takes `fallback` when one is given. */
function field<T>(o: Json, key: string, where: string, check: (v: unknown) => v is T, fallback?: T): T {
  const v = o[key];
  if (v === undefined && fallback !== undefined) return fallback;
  if (!check(v)) fail(`${where}.${key}`, 'has the wrong type');
  return v;
}

/** A surrogate without its partner: such a string is not Unicode text and cannot be stored as it is. */
const LONE_SURROGATE = /[\ud800-\udfff]/u;
/** Text: a string that is Unicode text, so that it reads back from the database exactly as it went in. */
const isString = (v: unknown): v is string => typeof v === 'string' && !LONE_SURROGATE.test(v);
/** A string as Unicode text: each surrogate without its partner becomes U+FFFD, as a text decoder reads it. */
export const asUnicodeText = (v: string): string => v.replace(/[\ud800-\udfff]/gu, '\ufffd');
const isNumberOrNull = (v: unknown): v is number | null => v === null || isFiniteNumber(v);
const isStringOrNull = (v: unknown): v is string | null => v === null || isString(v);
/** A saved reading: JSON writes a NaN reading as null, which the flux code skips. */
const isReading = (v: unknown): v is number => v === null || isFiniteNumber(v);

function list<T>(v: unknown, where: string, item: (x: unknown, where: string) => T): T[] {
  if (!Array.isArray(v)) fail(where, 'is not a list');
  return v.map((x, i) => item(x, `${where}[${i}]`));
}

/** A map keyed by the file's own texts (stream ids): without a prototype, so that no key means anything else. */
function map<T>(v: unknown, where: string, item: (x: unknown, where: string) => T): Record<string, T> {
  if (!isObject(v)) fail(where, 'is not an object');
  const out = textKeyed<T>();
  for (const [k, x] of Object.entries(v)) {
    if (!isString(k)) fail(where, 'has a key that is not Unicode text');
    out[k] = item(x, `${where}.${k}`);
  }
  return out;
}

const KINDS: ReadonlyMap<string, DimensionKind> = new Map([['flux', 'flux'], ['rec', 'rec'], ['sng', 'sng'], ['gas', 'flux'], ['env', 'rec']]);

function dimension(v: unknown, where: string): Dimension {
  if (!isObject(v)) fail(where, 'is not an object');
  const kind = KINDS.get(field(v, 'kind', where, isString));
  if (!kind) fail(`${where}.kind`, 'is not a known kind');
  const d: Dimension = {
    id: field(v, 'id', where, isString),
    name: field(v, 'name', where, isString),
    unit: field(v, 'unit', where, isString),
    kind,
  };
  if (v.hidden !== undefined) d.hidden = field(v, 'hidden', where, (x): x is boolean => typeof x === 'boolean');
  return d;
}

function sample(v: unknown, where: string): Sample {
  if (!isObject(v)) fail(where, 'is not an object');
  return { t: field(v, 't', where, isFiniteNumber), v: field(v, 'v', where, isReading) };
}

/** The fields of a fit: the line itself, then what a count or a recalculation added (null where it was not a number). */
const FIT_FIELDS: ReadonlyMap<string, (x: unknown) => x is number | null> = new Map([
  ['slope', isFiniteNumber],
  ['intercept', isFiniteNumber],
  ['r2', isFiniteNumber],
  ['numPoints', isNumberOrNull],
  ['rangeStart', isNumberOrNull],
  ['rangeEnd', isNumberOrNull],
  ['flux', isNumberOrNull],
]);
const FIT_LINE = ['slope', 'intercept', 'r2'];

/**
 * A saved fit, its known fields in the file's order and a null kept as null (the form JSON gave a count or flux
 * that was not a number): the record reads back as the repository gave it, and a null reads as the missing
 * value it stands for wherever the fit is used.
 */
function regression(v: unknown, where: string): Regression | null {
  if (v === null) return null;
  if (!isObject(v)) fail(where, 'is not an object');
  for (const key of FIT_LINE) if (v[key] === undefined) fail(`${where}.${key}`, 'is missing');
  const r: Record<string, number | null> = {};
  for (const key of Object.keys(v)) {
    const check = FIT_FIELDS.get(key);
    if (check && v[key] !== undefined) r[key] = field(v, key, where, check);
  }
  return r as unknown as Regression;
}

/** Times a backup may carry: whole milliseconds from 1970-01-01 up to 2100-01-01 (UTC). */
export const EARLIEST_TIME_MS = 0;
export const LATEST_TIME_MS = Date.UTC(2100, 0, 1);

export const isTime = (v: unknown): v is number => Number.isInteger(v) && (v as number) >= EARLIEST_TIME_MS && (v as number) < LATEST_TIME_MS;
const isTimeOrNull = (v: unknown): v is number | null => v === null || isTime(v);
export const isLatitude = (v: unknown): v is number => isFiniteNumber(v) && v >= -90 && v <= 90;
export const isLongitude = (v: unknown): v is number => isFiniteNumber(v) && v >= -180 && v <= 180;

/**
 * How far past ±180 a campaign centre may lie: 2^22 degrees, about 11 650 copies of the world. An earlier
 * version stored a map click as the map reported it, on whichever copy of the world the operator had panned
 * to, so that only how far the operator panned bounds it; this is further than anyone pans, and up to it the
 * wrapped longitude is the same place to within 0.1 mm (a double's step there is 2^-30 degrees). A number
 * past it was never a click on a map: it names no place, and the file is refused.
 */
export const MAX_CLICKED_LONGITUDE = 2 ** 22;
const isClickedLongitude = (v: unknown): v is number => isFiniteNumber(v) && Math.abs(v) <= MAX_CLICKED_LONGITUDE;
const whole = (min: number, max: number) => (v: unknown): v is number =>
  typeof v === 'number' && Number.isInteger(v) && v >= min && v <= max;

/** The New campaign wizard's limits on a plan: counts and distances 1 to 999, orientation 0 to 359. */
const PLAN_COUNT = whole(1, 999);
const ORIENTATION = whole(0, 359);
const PATTERNS: readonly PlanPattern[] = ['grid', 'transect', 'radial', 'random', 'free'];

function geoStat(v: unknown, where: string, isCoordinate: (x: unknown) => x is number): GeoStat {
  if (!isObject(v)) fail(where, 'is not an object');
  return {
    mean: field(v, 'mean', where, isCoordinate),
    min: field(v, 'min', where, isCoordinate),
    max: field(v, 'max', where, isCoordinate),
    stdDev: field(v, 'stdDev', where, (x): x is number => isFiniteNumber(x) && x >= 0),
  };
}

function geoStats(v: unknown, where: string): GeoStats | null {
  if (v === null || v === undefined) return null;
  if (!isObject(v)) fail(where, 'is not an object');
  return {
    count: field(v, 'count', where, whole(0, Number.MAX_SAFE_INTEGER)),
    lat: geoStat(v.lat, `${where}.lat`, isLatitude),
    lon: geoStat(v.lon, `${where}.lon`, isLongitude),
    alt: geoStat(v.alt, `${where}.alt`, isFiniteNumber),
  };
}

const FIX_SOURCES: readonly TrackFixSource[] = ['interp', 'nearest', 'none'];

function trackFix(v: unknown, where: string): TrackFix | null {
  if (v === null || v === undefined) return null;
  if (!isObject(v)) fail(where, 'is not an object');
  const source = field(v, 'source', where, isString);
  if (!FIX_SOURCES.includes(source as TrackFixSource)) fail(`${where}.source`, 'is not a known source');
  // JSON writes the gap of "no fix" (Infinity) as null.
  const gapMs = field(v, 'gapMs', where, (x): x is number | null => x === null || (isFiniteNumber(x) && x >= 0), null);
  return {
    lat: field(v, 'lat', where, isLatitude),
    lon: field(v, 'lon', where, isLongitude),
    ele: field(v, 'ele', where, isNumberOrNull, null),
    source: source as TrackFixSource,
    gapMs: gapMs ?? Infinity,
  };
}

/** One acquisition of "data.json"; missing fields take the database's defaults, wrong ones refuse the file. */
export function readBackupAcquisition(v: unknown, where: string): NewAcquisition {
  if (!isObject(v)) fail(where, 'is not an object');
  // A chamber reading that was not a number is null in JSON; it is kept where it stood (every mean skips it).
  const readings = (x: unknown, w: string) => list(x, w, (r, rw) => (isReading(r) ? r : fail(rw, 'is not a number')));
  return {
    timestamp: field(v, 'timestamp', where, isTime),
    site: field(v, 'site', where, isString),
    samplingPoint: field(v, 'samplingPoint', where, isString),
    note: field(v, 'note', where, isString, ''),
    latitude: field(v, 'latitude', where, isLatitude, 0),
    longitude: field(v, 'longitude', where, isLongitude, 0),
    elevation: field(v, 'elevation', where, isFiniteNumber, 0),
    deviceName: field(v, 'deviceName', where, isString, ''),
    acHeight: field(v, 'acHeight', where, isFiniteNumber, 0),
    dimensions: v.dimensions === undefined ? [] : list(v.dimensions, `${where}.dimensions`, dimension),
    data: v.data === undefined ? {} : map(v.data, `${where}.data`, (x, w) => list(x, w, sample)),
    gpsPoints: v.gpsPoints === undefined ? [] : list(v.gpsPoints, `${where}.gpsPoints`, (x, w) => {
      if (!isObject(x)) fail(w, 'is not an object');
      return { t: field(x, 't', w, isFiniteNumber), lat: field(x, 'lat', w, isLatitude), lon: field(x, 'lon', w, isLongitude), alt: field(x, 'alt', w, isFiniteNumber, 0) };
    }),
    regressions: v.regressions === undefined ? {} : map(v.regressions, `${where}.regressions`, regression),
    rangeStart: v.rangeStart === undefined ? {} : map(v.rangeStart, `${where}.rangeStart`, (x, w) => (isNumberOrNull(x) ? x : fail(w, 'is not a time'))),
    rangeEnd: v.rangeEnd === undefined ? {} : map(v.rangeEnd, `${where}.rangeEnd`, (x, w) => (isNumberOrNull(x) ? x : fail(w, 'is not a time'))),
    acTemperatures: v.acTemperatures === undefined ? [] : readings(v.acTemperatures, `${where}.acTemperatures`),
    acPressures: v.acPressures === undefined ? [] : readings(v.acPressures, `${where}.acPressures`),
    geoStats: geoStats(v.geoStats, `${where}.geoStats`),
    campaignId: field(v, 'campaignId', where, isStringOrNull, null),
    etrexFix: trackFix(v.etrexFix, `${where}.etrexFix`),
  };
}

const STATUSES: readonly CampaignStatus[] = ['draft', 'active', 'paused', 'completed'];

function planPoint(v: unknown, where: string): PlanPoint {
  if (!isObject(v)) fail(where, 'is not an object');
  return { lat: field(v, 'lat', where, isLatitude), lon: field(v, 'lon', where, isLongitude), label: field(v, 'label', where, isString) };
}

function planParams(v: unknown, where: string): CampaignParams {
  if (!isObject(v)) fail(where, 'is not an object');
  const pattern = field(v, 'pattern', where, isString);
  if (!PATTERNS.includes(pattern as PlanPattern)) fail(`${where}.pattern`, 'is not a known pattern');
  return {
    pattern: pattern as PlanPattern,
    rows: field(v, 'rows', where, PLAN_COUNT),
    cols: field(v, 'cols', where, PLAN_COUNT),
    pointCount: field(v, 'pointCount', where, PLAN_COUNT),
    spacing: field(v, 'spacing', where, PLAN_COUNT),
    orientation: field(v, 'orientation', where, ORIENTATION),
    minPerPoint: field(v, 'minPerPoint', where, PLAN_COUNT),
    centerLat: field(v, 'centerLat', where, isLatitude),
    // An earlier version could save a centre clicked on another copy of the world: the same place, in range.
    centerLon: wrapLongitude(field(v, 'centerLon', where, isClickedLongitude)),
  };
}

/** One campaign of "campaigns.json", complete with its id. */
export function readBackupCampaign(v: unknown, where: string): Campaign {
  if (!isObject(v)) fail(where, 'is not an object');
  const id = field(v, 'id', where, isString);
  if (id === '') fail(`${where}.id`, 'is empty');
  const status = field(v, 'status', where, isString, 'draft');
  if (!STATUSES.includes(status as CampaignStatus)) fail(`${where}.status`, 'is not a known status');
  return {
    id,
    name: field(v, 'name', where, isString),
    operator: field(v, 'operator', where, isString, ''),
    site: field(v, 'site', where, isString, ''),
    notes: field(v, 'notes', where, isString, ''),
    startDate: field(v, 'startDate', where, isTime),
    endDate: field(v, 'endDate', where, isTimeOrNull, null),
    status: status as CampaignStatus,
    params: planParams(v.params, `${where}.params`),
    points: v.points === undefined ? [] : list(v.points, `${where}.points`, planPoint),
  };
}
