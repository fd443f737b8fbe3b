import { MAP_IMAGERY_HOST, MAP_STYLE_HOST } from './config';

export type MapStyleKey = 'terrain' | 'streets' | 'satellite';

/** The style switch's order. */
export const MAP_STYLE_KEYS: readonly MapStyleKey[] = ['terrain', 'satellite', 'streets'];

/** The string-table key of each style's label. */
export const MAP_STYLE_LABEL_KEYS: Readonly<Record<MapStyleKey, string>> = {
  terrain: 'campaignNew.mapTerrain',
  satellite: 'campaignNew.mapSatellite',
  streets: 'campaignNew.mapStreets',
};

export const SATELLITE_TILE_PATH = '/ArcGIS/rest/services/World_Imagery/MapServer/tile/{z}/{y}/{x}';

/** A style document as the renderer takes it (only what is built here is typed). */
export interface StyleDocument {
  version: 8;
  sources: Record<string, unknown>;
  layers: Record<string, unknown>[];
}

/** A style by address, or one built in place. */
export type MapStyle = string | StyleDocument;

export function mapStyle(key: MapStyleKey): MapStyle {
  switch (key) {
    case 'streets':
      return `${MAP_STYLE_HOST}/styles/bright`;
    case 'satellite':
      return {
        version: 8,
        sources: {
          satellite: { type: 'raster', tiles: [`${MAP_IMAGERY_HOST}${SATELLITE_TILE_PATH}`], tileSize: 256, maxzoom: 18 },
        },
        layers: [{ id: 'satellite', type: 'raster', source: 'satellite' }],
      };
    case 'terrain':
    default:
      return `${MAP_STYLE_HOST}/styles/liberty`;
  }
}

/** The base used when a style cannot be had: a plain background and no sources, so nothing is fetched. */
export function fallbackStyle(background: string): StyleDocument {
  return { version: 8, sources: {}, layers: [{ id: 'background', type: 'background', paint: { 'background-color': background } }] };
}

/** Where a map shows nothing of its own: Italy, whole. */
export const DEFAULT_VIEW = { lat: 41.9, lon: 12.57, zoom: 5 } as const;
