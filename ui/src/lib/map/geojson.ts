import type { FeatureCollection, LatLon, LatLonBox } from './types';

export const EMPTY_COLLECTION: FeatureCollection = { type: 'FeatureCollection', features: [] };

export function collection(features: readonly unknown[]): FeatureCollection {
  return { type: 'FeatureCollection', features };
}

/** One GeoJSON point per place, with the given properties. */
export function pointFeatures<T extends LatLon>(places: readonly T[], properties: (p: T) => Record<string, unknown> = () => ({})) {
  return collection(
    places.map((p) => ({ type: 'Feature', properties: properties(p), geometry: { type: 'Point', coordinates: [p.lon, p.lat] } })),
  );
}

/** The box as a closed polygon: south-west, south-east, north-east, north-west, south-west. */
export function boxPolygon(box: LatLonBox): FeatureCollection {
  const ring = [
    [box.minLon, box.minLat],
    [box.maxLon, box.minLat],
    [box.maxLon, box.maxLat],
    [box.minLon, box.maxLat],
    [box.minLon, box.minLat],
  ];
  return collection([{ type: 'Feature', properties: {}, geometry: { type: 'Polygon', coordinates: [ring] } }]);
}

export function lineBetween(a: LatLon, b: LatLon): FeatureCollection {
  return collection([
    { type: 'Feature', properties: {}, geometry: { type: 'LineString', coordinates: [[a.lon, a.lat], [b.lon, b.lat]] } },
  ]);
}
