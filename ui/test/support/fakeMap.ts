// A recording stand-in for the map renderer (the test DOM has no WebGL): every map made, every operation on
// it, and the events a test fires into it.
import { act } from '@testing-library/react';
import type { FeatureCollection, LatLon, MapEvents, MapFactory, MapInit, MapView, OverlayLayer } from '@/lib/map';
import { MapUnavailableError } from '@/lib/map';

export type Call =
  | { op: 'setData'; source: string; data: FeatureCollection }
  | { op: 'addLayer'; layer: OverlayLayer }
  | { op: 'fitBounds'; box: { minLat: number; maxLat: number; minLon: number; maxLon: number }; options: Record<string, unknown> }
  | { op: 'easeTo'; options: { center: LatLon; zoom: number; duration: number } }
  | { op: 'flyTo'; options: { center: LatLon; zoom: number } }
  | { op: 'addMarker'; at: LatLon; element: HTMLElement }
  | { op: 'markerMoved'; at: LatLon }
  | { op: 'markerRemoved' }
  | { op: 'resize' };

export interface FakeMap {
  init: MapInit;
  events: MapEvents;
  calls: Call[];
  destroyed: boolean;
  /** pictures taken so far; each picture's canvas bears its number as `data-picture` */
  snapshots: number;
  /** those pictures' canvases, in order */
  taken: HTMLCanvasElement[];
  /** the latest data of each source */
  data: Map<string, FeatureCollection>;
}

export interface FakeMapFactory {
  factory: MapFactory;
  maps: FakeMap[];
  /** maps not destroyed */
  live(): FakeMap[];
  last(): FakeMap;
  loadStyle(map?: FakeMap): void;
  click(at: LatLon, map?: FakeMap): void;
  loseContext(map?: FakeMap): void;
  /** the base style could not be had; the plain one stands in */
  baseMissing(map?: FakeMap): void;
  /** the map has drawn a frame, with tiles still to come */
  frame(map?: FakeMap): void;
  /** the map has drawn everything for now */
  idle(map?: FakeMap): void;
  /** calls of one kind on a map */
  callsOf<K extends Call['op']>(op: K, map?: FakeMap): Extract<Call, { op: K }>[];
}

/** What was drawn onto a picture's canvas through its 2D context, one entry per operation. */
export type DrawnOp = { op: 'fillRect'; rect: [number, number, number, number]; fillStyle: string; globalAlpha: number } | { op: 'arc'; x: number; y: number; r: number } | { op: 'fill'; fillStyle: string } | { op: 'stroke'; strokeStyle: string; lineWidth: number };

/** A 2D context that records what is drawn with it (the test DOM has no canvas drawing). */
export function recordingContext(drawn: DrawnOp[]): CanvasRenderingContext2D {
  const context = {
    globalAlpha: 1,
    fillStyle: '#000000',
    strokeStyle: '#000000',
    lineWidth: 1,
    fillRect: (x: number, y: number, w: number, h: number) =>
      drawn.push({ op: 'fillRect', rect: [x, y, w, h], fillStyle: context.fillStyle, globalAlpha: context.globalAlpha }),
    beginPath: () => undefined,
    arc: (x: number, y: number, r: number) => drawn.push({ op: 'arc', x, y, r }),
    fill: () => drawn.push({ op: 'fill', fillStyle: context.fillStyle }),
    stroke: () => drawn.push({ op: 'stroke', strokeStyle: context.strokeStyle, lineWidth: context.lineWidth }),
  };
  return context as unknown as CanvasRenderingContext2D;
}

/** What was drawn onto a picture (a canvas the fake map's snapshot gave). */
export const drawnOnto = (picture: Element | null | undefined): DrawnOp[] => ((picture as { drawn?: DrawnOp[] } | null)?.drawn ?? []);

/**
 * `pixelRatio`: the pictures' pixels per page pixel. The fake map places a position at its longitude and
 * latitude in page pixels (x = longitude, y = latitude).
 */
export function fakeMapFactory(options: { loadStyleAtOnce?: boolean; noWebGL?: boolean; pixelRatio?: number } = {}): FakeMapFactory {
  const maps: FakeMap[] = [];
  const factory: MapFactory = async (init, events) => {
    if (options.noWebGL) throw new MapUnavailableError('no WebGL');
    const map: FakeMap = { init, events, calls: [], destroyed: false, snapshots: 0, taken: [], data: new Map() };
    maps.push(map);
    const view: MapView = {
      setData: (source, data) => {
        map.calls.push({ op: 'setData', source, data });
        map.data.set(source, data);
      },
      addLayer: (layer) => void map.calls.push({ op: 'addLayer', layer }),
      fitBounds: (box, o) => void map.calls.push({ op: 'fitBounds', box, options: o }),
      easeTo: (o) => void map.calls.push({ op: 'easeTo', options: o }),
      flyTo: (o) => void map.calls.push({ op: 'flyTo', options: o }),
      addMarker: (element, at) => {
        map.calls.push({ op: 'addMarker', at, element });
        return {
          setPosition: (p) => void map.calls.push({ op: 'markerMoved', at: p }),
          remove: () => void map.calls.push({ op: 'markerRemoved' }),
        };
      },
      project: (at) => ({ x: at.lon, y: at.lat }),
      snapshot: () => {
        const picture = document.createElement('canvas');
        picture.dataset.picture = String(map.snapshots++);
        picture.width = Math.round(parseFloat(init.container.style.width || '0') * (options.pixelRatio ?? 1));
        const drawn: DrawnOp[] = [];
        const context = recordingContext(drawn);
        Object.assign(picture, { drawn, getContext: () => context });
        map.taken.push(picture);
        return picture;
      },
      resize: () => void map.calls.push({ op: 'resize' }),
      destroy: () => {
        map.destroyed = true;
      },
    };
    if (options.loadStyleAtOnce) queueMicrotask(() => events.onStyleLoaded?.());
    return view;
  };
  const pick = (map?: FakeMap) => map ?? maps[maps.length - 1];
  return {
    factory,
    maps,
    live: () => maps.filter((m) => !m.destroyed),
    last: () => pick(),
    loadStyle: (map) => act(() => pick(map).events.onStyleLoaded?.()),
    click: (at, map) => act(() => pick(map).events.onClick?.(at)),
    loseContext: (map) => act(() => pick(map).events.onContextLost?.()),
    baseMissing: (map) => act(() => pick(map).events.onBaseMissing?.()),
    frame: (map) => act(() => pick(map).events.onFrame?.()),
    idle: (map) => act(() => pick(map).events.onIdle?.()),
    callsOf: (op, map) => pick(map).calls.filter((c) => c.op === op) as never,
  };
}

/** The positions of a source's point features, as [lat, lon]. */
export function pointsOf(data: FeatureCollection | undefined): [number, number][] {
  return ((data?.features ?? []) as { geometry: { coordinates: [number, number] } }[]).map((f) => [
    f.geometry.coordinates[1],
    f.geometry.coordinates[0],
  ]);
}
