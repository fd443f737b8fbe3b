/**
 * The small geodesy of a survey: metre offsets on the plan's sphere of 111111 m per degree, and great-circle
 * distance and bearing to guide the operator to a point.
 */

/** Metres per degree of latitude on the sphere the plans are laid out on. */
export const METERS_PER_DEGREE = 111111;

/** Twice the mean Earth radius of 6371000 m, the factor of the haversine formula. */
const EARTH_DIAMETER_M = 12742000;

export const COMPASS_POINTS = ['N', 'NE', 'E', 'SE', 'S', 'SW', 'W', 'NW'] as const;
export type CompassPoint = (typeof COMPASS_POINTS)[number];

const toRad = (deg: number): number => (deg * Math.PI) / 180;
const toDeg = (rad: number): number => (rad * 180) / Math.PI;

/** Degrees of latitude spanned by `meters` northwards. */
export function metersToDegLat(meters: number): number {
  return meters / METERS_PER_DEGREE;
}

/** Degrees of longitude spanned by `meters` eastwards at latitude `atLatDeg`. */
export function metersToDegLon(meters: number, atLatDeg: number): number {
  return meters / (METERS_PER_DEGREE * Math.cos(toRad(atLatDeg)));
}

/**
 * The longitude brought into -180 to 180 degrees, the same place on the globe. A map zoomed out far enough shows
 * the world more than once and reports positions on its copies as longitudes past ±180; a longitude already in
 * range is kept as it is.
 */
export function wrapLongitude(lon: number): number {
  if (lon >= -180 && lon <= 180) return lon;
  return ((((lon + 180) % 360) + 360) % 360) - 180;
}

/** Great-circle distance in metres between two positions in degrees. */
export function haversineMeters(lat1: number, lon1: number, lat2: number, lon2: number): number {
  const dPhi = toRad(lat2 - lat1);
  const dLambda = toRad(lon2 - lon1);
  const a =
    Math.sin(dPhi / 2) ** 2 + Math.cos(toRad(lat1)) * Math.cos(toRad(lat2)) * Math.sin(dLambda / 2) ** 2;
  // Rounding can push a just above 1 for antipodal points.
  return EARTH_DIAMETER_M * Math.asin(Math.min(1, Math.sqrt(a)));
}

/** Initial bearing from the first position to the second, degrees clockwise from north in [0, 360). */
export function bearingDeg(lat1: number, lon1: number, lat2: number, lon2: number): number {
  const phi1 = toRad(lat1);
  const phi2 = toRad(lat2);
  const dLambda = toRad(lon2 - lon1);
  const y = Math.sin(dLambda) * Math.cos(phi2);
  const x = Math.cos(phi1) * Math.sin(phi2) - Math.sin(phi1) * Math.cos(phi2) * Math.cos(dLambda);
  return (toDeg(Math.atan2(y, x)) + 360) % 360;
}

/** The nearest of the eight compass points to a bearing in degrees (any value; halves round clockwise). */
export function compass8(bearing: number): CompassPoint {
  const b = ((bearing % 360) + 360) % 360;
  return COMPASS_POINTS[Math.round(b / 45) % 8];
}

/** A distance as text: whole metres below 1 km, then kilometres with one decimal below 10 km and none above. */
export function formatDistance(meters: number): string {
  if (meters < 1000) return `${Math.round(meters)} m`;
  const km = meters / 1000;
  return `${km.toFixed(meters < 10000 ? 1 : 0)} km`;
}
