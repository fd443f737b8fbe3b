// The map renderer behind the map views' own interface; the only module that imports maplibre-gl, and only
// when the first map is made.
import { wrapLongitude } from '@/lib/campaign/geodesy';
import { STYLE_LOAD_TIMEOUT_MS } from './config';
import { fallbackStyle, mapStyle } from './styles';
import { MapUnavailableError, type FeatureCollection, type MapEvents, type MapFactory, type MapInit, type MapView } from './types';

type Renderer = typeof import('maplibre-gl');

let renderer: Promise<Renderer> | null = null;

/** The renderer and its worker, loaded once. The worker's address is the build's own file, whatever the scheme. */
function loadRenderer(): Promise<Renderer> {
  renderer ??= Promise.all([import('maplibre-gl'), import('maplibre-gl/dist/maplibre-gl-worker.mjs?url')]).then(
    ([module, worker]) => {
      module.setWorkerUrl(new URL(worker.default, document.baseURI).href);
      // The workers stay when the last map goes: a screen that replaces its maps with others (the list's cards
      // by the Campaign screen's) does not wait for new ones to start.
      module.prewarm();
      return module;
    },
    (error: unknown) => {
      renderer = null;
      throw error;
    },
  );
  return renderer;
}

/**
 * Each style service's document as it first loaded, by address: later maps of that style start from it rather
 * than fetch and parse it again (the services' styles name their sources, sprites and glyphs by full address).
 */
const loadedStyles = new Map<string, import('maplibre-gl').StyleSpecification>();

let webgl: boolean | null = null;

/** Whether this page can have a WebGL context; asked once, and the probe's context is given back at once. */
export function hasWebGL(): boolean {
  if (webgl !== null) return webgl;
  try {
    const canvas = document.createElement('canvas');
    const gl = (canvas.getContext('webgl2') ?? canvas.getContext('webgl')) as WebGLRenderingContext | null;
    webgl = gl !== null;
    gl?.getExtension('WEBGL_lose_context')?.loseContext();
  } catch {
    webgl = false;
  }
  return webgl;
}

export const createMaplibreMap: MapFactory = async (init: MapInit, events: MapEvents): Promise<MapView> => {
  if (!hasWebGL()) throw new MapUnavailableError('no WebGL');
  const maplibre = await loadRenderer();
  const style = mapStyle(init.style);
  const loaded = typeof style === 'string' ? loadedStyles.get(style) : undefined;
  let map: import('maplibre-gl').Map;
  try {
    map = new maplibre.Map({
      container: init.container,
      // A copy: the renderer keeps the document it is given and changes it as the map's layers change.
      style: loaded ? structuredClone(loaded) : (style as import('maplibre-gl').StyleSpecification | string),
      center: [init.center.lon, init.center.lat],
      zoom: init.zoom,
      ...(init.bounds
        ? {
            bounds: [
              [init.bounds.box.minLon, init.bounds.box.minLat],
              [init.bounds.box.maxLon, init.bounds.box.maxLat],
            ] as [[number, number], [number, number]],
            fitBoundsOptions: { padding: init.bounds.padding },
          }
        : {}),
      bearing: 0,
      interactive: init.interactive,
      attributionControl: false,
      // Sized by its owner alone: its box leaves the page between pictures, where it has no size.
      ...(init.still ? { fadeDuration: 0, trackResize: false } : {}),
    });
  } catch (error) {
    throw new MapUnavailableError(error instanceof Error ? error.message : String(error));
  }

  let styleLoaded = false;
  let usingFallback = false;
  const useFallback = () => {
    if (styleLoaded || usingFallback) return;
    usingFallback = true;
    map.setStyle(fallbackStyle(init.fallbackBackground) as import('maplibre-gl').StyleSpecification);
    events.onBaseMissing?.();
  };
  // A style that fails (not found, not a style) or hangs gives way to the plain base; failed tiles later
  // only leave the base blank.
  const timer = setTimeout(useFallback, STYLE_LOAD_TIMEOUT_MS);
  map.on('error', () => {
    if (!styleLoaded) useFallback();
  });
  map.on('style.load', () => {
    if (styleLoaded) return;
    styleLoaded = true;
    clearTimeout(timer);
    if (typeof style === 'string' && !usingFallback && !loadedStyles.has(style)) loadedStyles.set(style, map.getStyle());
    map.setBearing(0);
    // Raster tiles fade in over 300 ms by default, and the map is not idle until they have.
    if (init.still) for (const id of map.getLayersOrder()) if (map.getLayer(id)?.type === 'raster') map.setPaintProperty(id, 'raster-fade-duration', 0);
    events.onStyleLoaded?.();
  });
  // A click on another copy of the world (a map zoomed out that far) is still a place on this one.
  map.on('click', (e) => events.onClick?.({ lat: e.lngLat.lat, lon: wrapLongitude(e.lngLat.lng) }));
  if (events.onFrame) map.on('render', () => events.onFrame?.());
  map.on('idle', () => events.onIdle?.());
  map.on('webglcontextlost', () => events.onContextLost?.());

  return {
    setData(source: string, data: FeatureCollection) {
      const existing = map.getSource(source) as import('maplibre-gl').GeoJSONSource | undefined;
      const json = data as unknown as Parameters<import('maplibre-gl').GeoJSONSource['setData']>[0];
      if (existing) existing.setData(json);
      else map.addSource(source, { type: 'geojson', data: json });
    },
    addLayer(layer) {
      if (!map.getLayer(layer.id)) map.addLayer(layer as import('maplibre-gl').AddLayerObject);
      else for (const [name, value] of Object.entries(layer.paint)) map.setPaintProperty(layer.id, name as never, value as never);
    },
    fitBounds(box, options) {
      map.fitBounds(
        [
          [box.minLon, box.minLat],
          [box.maxLon, box.maxLat],
        ],
        // An option given as undefined would override the renderer's default (and make the camera NaN).
        { padding: options.padding, duration: options.duration, bearing: 0, ...(options.maxZoom === undefined ? {} : { maxZoom: options.maxZoom }) },
      );
    },
    easeTo({ center, zoom, duration }) {
      map.easeTo({ center: [center.lon, center.lat], zoom, duration });
    },
    flyTo({ center, zoom }) {
      map.flyTo({ center: [center.lon, center.lat], zoom });
    },
    addMarker(element, at) {
      const marker = new maplibre.Marker({ element }).setLngLat([at.lon, at.lat]).addTo(map);
      return {
        setPosition: (p) => void marker.setLngLat([p.lon, p.lat]),
        remove: () => void marker.remove(),
      };
    },
    project(at) {
      const p = map.project([at.lon, at.lat]);
      return { x: p.x, y: p.y };
    },
    snapshot() {
      // Valid while the frame just drawn is still in the drawing buffer: called from the idle event. A copy
      // into a canvas of its own is taken at once, where an encoded image would take tens of milliseconds.
      const drawn = map.getCanvas();
      const copy = drawn.ownerDocument.createElement('canvas');
      copy.width = drawn.width;
      copy.height = drawn.height;
      const context = copy.getContext('2d');
      if (!context) return null;
      context.drawImage(drawn, 0, 0);
      return copy;
    },
    resize() {
      map.resize();
    },
    destroy() {
      clearTimeout(timer);
      // The renderer gives its WebGL context back on removal. The page holds one map for each map view of the
      // screen shown and one more that draws every card's picture in turn (pictures.ts), whatever the cards.
      map.remove();
    },
  };
};
