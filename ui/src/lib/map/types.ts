import type { MapStyleKey } from './styles';

export interface LatLon {
  lat: number;
  lon: number;
}

export interface LatLonBox {
  minLat: number;
  maxLat: number;
  minLon: number;
  maxLon: number;
}

export interface Padding {
  top: number;
  bottom: number;
  left: number;
  right: number;
}

/** A GeoJSON feature collection as the overlays use it. */
export interface FeatureCollection {
  type: 'FeatureCollection';
  features: readonly unknown[];
}

export interface OverlayLayer {
  id: string;
  type: 'circle' | 'fill' | 'line';
  source: string;
  paint: Record<string, unknown>;
  layout?: Record<string, unknown>;
}

export interface MapInit {
  container: HTMLElement;
  style: MapStyleKey;
  center: LatLon;
  zoom: number;
  /** when given, the map starts fitted to this box instead of at `center` and `zoom` */
  bounds?: { box: LatLonBox; padding: number | Padding };
  interactive: boolean;
  /** a map drawn for pictures: nothing fades in, so that it settles as soon as its tiles are drawn */
  still?: boolean;
  /** the colour of the plain base that stands in for a style that cannot be had */
  fallbackBackground: string;
}

export interface MapMarker {
  setPosition(at: LatLon): void;
  remove(): void;
}

/** Events a map reports to its owner. */
export interface MapEvents {
  /** the base style has loaded (or the plain base stands in for it): overlays can be added */
  onStyleLoaded?: () => void;
  /** the base style cannot be had: the plain background stands in for it */
  onBaseMissing?: () => void;
  onClick?: (at: LatLon) => void;
  /** a frame was drawn, base tiles perhaps still coming */
  onFrame?: () => void;
  /** nothing left to draw for now: every tile in view is drawn */
  onIdle?: () => void;
  /** the graphics context was taken away; the map draws nothing more and is to be made again */
  onContextLost?: () => void;
}

/** One map on the page: the few operations the map views need, whatever renders them. */
export interface MapView {
  /** Replaces the data of a GeoJSON source, creating it the first time. */
  setData(source: string, data: FeatureCollection): void;
  /** Adds the layer; a layer of that id already there takes the new paint (a theme change). */
  addLayer(layer: OverlayLayer): void;
  fitBounds(box: LatLonBox, options: { padding: number | Padding; duration: number; maxZoom?: number }): void;
  easeTo(options: { center: LatLon; zoom: number; duration: number }): void;
  flyTo(options: { center: LatLon; zoom: number }): void;
  /** A marker drawn by a page element of the owner's. */
  addMarker(element: HTMLElement, at: LatLon): MapMarker;
  /** Where a place is shown in the map's box, in page pixels from its top left corner. */
  project(at: LatLon): { x: number; y: number };
  /** A copy of what the map shows now, in a canvas of its own, or null when none can be had. */
  snapshot(): HTMLCanvasElement | null;
  /** Fits the map to its container again, after the container's size has changed. */
  resize(): void;
  destroy(): void;
}

/** Makes maps; loads the renderer on first use. Fails with `MapUnavailableError` without WebGL. */
export type MapFactory = (init: MapInit, events: MapEvents) => Promise<MapView>;

export class MapUnavailableError extends Error {
  constructor(detail: string) {
    super(`map unavailable: ${detail}`);
    this.name = 'MapUnavailableError';
  }
}
