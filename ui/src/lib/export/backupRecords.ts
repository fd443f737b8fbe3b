// Records read from a backup file come from outside: each is checked field by field and rebuilt from the
// fields the application knows, so that nothing malformed reaches the database (where a bad row would break
// every later listing) and nothing unknown rides along.
import type {
  Campaign,
  CampaignStatus,
  Dimension,
  DimensionKind,
  NewAcquisition,
  PlanPoint,
  Regression,
  Sample,
} from '@/lib/types';

/** The backup file cannot be imported; `reason` says which part is wrong (for the console, not the operator). */
export class InvalidBackupError extends Error {
  constructor(readonly reason: string) {
    super(`Invalid backup: ${reason}`);
    this.name = 'InvalidBackupError';
  }
}

type Json = Record<string, unknown>;

const isObject = (v: unknown): v is Json => typeof v === 'object' && v !== null && !Array.isArray(v);
const isFiniteNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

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

const isString = (v: unknown): v is string => typeof v === 'string';
const isNumberOrNull = (v: unknown): v is number | null => v === null || isFiniteNumber(v);
const isStringOrNull = (v: unknown): v is string | null => v === null || typeof v === 'string';
/** A saved reading: JSON writes a NaN reading as null, which the flux code skips. */
const isReading = (v: unknown): v is number => v === null || isFiniteNumber(v);

function list<T>(v: unknown, where: string, item: (x: unknown, where: string) => T): T[] {
  if (!Array.isArray(v)) fail(where, 'is not a list');
  return v.map((x, i) => item(x, `${where}[${i}]`));
}

function map<T>(v: unknown, where: string, item: (x: unknown, where: string) => T): Record<string, T> {
  if (!isObject(v)) fail(where, 'is not an object');
  const out: Record<string, T> = {};
  for (const [k, x] of Object.entries(v)) Object.defineProperty(out, k, { value: item(x, `${where}.${k}`), enumerable: true, writable: true, configurable: true });
  return out;
}

const KINDS: Record<string, DimensionKind> = { flux: 'flux', rec: 'rec', sng: 'sng', gas: 'flux', env: 'rec' };

function dimension(v: unknown, where: string): Dimension {
  if (!isObject(v)) fail(where, 'is not an object');
  const kind = KINDS[field(v, 'kind', where, isString)];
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

function regression(v: unknown, where: string): Regression | null {
  if (v === null) return null;
  if (!isObject(v)) fail(where, 'is not an object');
  const r: Regression = {
    slope: field(v, 'slope', where, isFiniteNumber),
    intercept: field(v, 'intercept', where, isFiniteNumber),
    r2: field(v, 'r2', where, isFiniteNumber),
  };
  for (const key of ['numPoints', 'rangeStart', 'rangeEnd', 'flux'] as const) {
    if (v[key] !== undefined && v[key] !== null) r[key] = field(v, key, where, isFiniteNumber);
  }
  return r;
}

/** A plain object of finite numbers (positions, statistics) kept as it is; null stays null. */
function numberRecord(v: unknown, where: string, required: readonly string[]): Json | null {
  if (v === null || v === undefined) return null;
  if (!isObject(v)) fail(where, 'is not an object');
  for (const key of required) if (v[key] === undefined) fail(`${where}.${key}`, 'is missing');
  return JSON.parse(JSON.stringify(v)) as Json;
}

/** One acquisition of "data.json"; missing fields take the database's defaults, wrong ones refuse the file. */
export function readBackupAcquisition(v: unknown, where: string): NewAcquisition {
  if (!isObject(v)) fail(where, 'is not an object');
  // A chamber reading that was NaN (null in JSON) carries nothing and would spoil the mean: it is left out.
  const readings = (x: unknown, w: string) =>
    list(x, w, (r, rw) => (isReading(r) ? r : fail(rw, 'is not a number'))).filter((r): r is number => r !== null);
  const etrexFix = numberRecord(v.etrexFix, `${where}.etrexFix`, ['lat', 'lon', 'source']);
  if (etrexFix && (!isFiniteNumber(etrexFix.lat) || !isFiniteNumber(etrexFix.lon) || !isString(etrexFix.source))) {
    fail(`${where}.etrexFix`, 'is not a position');
  }
  return {
    timestamp: field(v, 'timestamp', where, isFiniteNumber),
    site: field(v, 'site', where, isString),
    samplingPoint: field(v, 'samplingPoint', where, isString),
    note: field(v, 'note', where, isString, ''),
    latitude: field(v, 'latitude', where, isFiniteNumber, 0),
    longitude: field(v, 'longitude', where, isFiniteNumber, 0),
    elevation: field(v, 'elevation', where, isFiniteNumber, 0),
    deviceName: field(v, 'deviceName', where, isString, ''),
    acHeight: field(v, 'acHeight', where, isFiniteNumber, 0),
    dimensions: v.dimensions === undefined ? [] : list(v.dimensions, `${where}.dimensions`, dimension),
    data: v.data === undefined ? {} : map(v.data, `${where}.data`, (x, w) => list(x, w, sample)),
    gpsPoints: v.gpsPoints === undefined ? [] : list(v.gpsPoints, `${where}.gpsPoints`, (x, w) => {
      if (!isObject(x)) fail(w, 'is not an object');
      return { t: field(x, 't', w, isFiniteNumber), lat: field(x, 'lat', w, isFiniteNumber), lon: field(x, 'lon', w, isFiniteNumber), alt: field(x, 'alt', w, isFiniteNumber, 0) };
    }),
    regressions: v.regressions === undefined ? {} : map(v.regressions, `${where}.regressions`, regression),
    rangeStart: v.rangeStart === undefined ? {} : map(v.rangeStart, `${where}.rangeStart`, (x, w) => (isNumberOrNull(x) ? x : fail(w, 'is not a time'))),
    rangeEnd: v.rangeEnd === undefined ? {} : map(v.rangeEnd, `${where}.rangeEnd`, (x, w) => (isNumberOrNull(x) ? x : fail(w, 'is not a time'))),
    acTemperatures: v.acTemperatures === undefined ? [] : readings(v.acTemperatures, `${where}.acTemperatures`),
    acPressures: v.acPressures === undefined ? [] : readings(v.acPressures, `${where}.acPressures`),
    geoStats: numberRecord(v.geoStats, `${where}.geoStats`, ['count']) as NewAcquisition['geoStats'],
    campaignId: field(v, 'campaignId', where, isStringOrNull, null),
    etrexFix: etrexFix as NewAcquisition['etrexFix'],
  };
}

const STATUSES: readonly CampaignStatus[] = ['draft', 'active', 'paused', 'completed'];

function planPoint(v: unknown, where: string): PlanPoint {
  if (!isObject(v)) fail(where, 'is not an object');
  return { lat: field(v, 'lat', where, isFiniteNumber), lon: field(v, 'lon', where, isFiniteNumber), label: field(v, 'label', where, isString) };
}

/** One campaign of "campaigns.json", complete with its id. */
export function readBackupCampaign(v: unknown, where: string): Campaign {
  if (!isObject(v)) fail(where, 'is not an object');
  const id = field(v, 'id', where, isString);
  if (id === '') fail(`${where}.id`, 'is empty');
  const status = field(v, 'status', where, isString, 'draft');
  if (!STATUSES.includes(status as CampaignStatus)) fail(`${where}.status`, 'is not a known status');
  if (!isObject(v.params)) fail(`${where}.params`, 'is not an object');
  return {
    id,
    name: field(v, 'name', where, isString),
    operator: field(v, 'operator', where, isString, ''),
    site: field(v, 'site', where, isString, ''),
    notes: field(v, 'notes', where, isString, ''),
    startDate: field(v, 'startDate', where, isFiniteNumber),
    endDate: field(v, 'endDate', where, isNumberOrNull, null),
    status: status as CampaignStatus,
    params: JSON.parse(JSON.stringify(v.params)) as Campaign['params'],
    points: v.points === undefined ? [] : list(v.points, `${where}.points`, planPoint),
  };
}
