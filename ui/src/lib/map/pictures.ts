// Pictures of small maps, drawn in turn by one shared map. A list of small maps that nobody pans or zooms
// (the campaign cards) need not have a map each: every map costs a WebGL context, its own copy of the style
// and its own tiles, and making several at once takes the page long enough that none is drawn soon. One hidden
// map made once draws each picture in turn, in the order asked: the first cards are drawn first, the style is
// loaded once, and tiles already fetched are kept for the next pictures. The shared map draws only the base map:
// each picture's overlays are drawn onto its copy, where on the map they would be laid out by the renderer's
// worker first (a round trip of every cell of a surface) for a single frame.
import { useMapFactory } from './context';
import { ensureMapLayoutRules } from './layoutRules';
import { DEFAULT_VIEW, type MapStyleKey } from './styles';
import type { LatLon, LatLonBox, MapFactory, MapView, Padding } from './types';

/** A picture not drawn by then is given up (a tile that never answers): the next one is drawn. */
export const PICTURE_TIMEOUT_MS = 20_000;
/** The shared map stays this long after the last picture, for a list opened again soon after. */
export const PICTURE_MAP_KEEP_MS = 60_000;

export type PictureResult =
  /** the map as drawn; `baseMissing` when the base map could not be had and the plain base stands in */
  | { kind: 'picture'; image: HTMLCanvasElement; baseMissing: boolean }
  /** the page offers no WebGL */
  | { kind: 'unavailable' }
  /** not drawn in time, or the graphics context was taken away meanwhile */
  | { kind: 'failed' };

export interface PictureRequest {
  style: MapStyleKey;
  /** the picture's size in page pixels: the box it is shown in */
  width: number;
  height: number;
  /** the view, fitted to this box */
  box: LatLonBox;
  padding: number | Padding;
  /** the colour of the plain base that stands in for a style that cannot be had */
  fallbackBackground: string;
  /** Draws the picture's overlays onto the base map as drawn. */
  overlay(picture: PictureOverlay): void;
  done(result: PictureResult): void;
}

/** A picture of the base map to draw overlays onto. */
export interface PictureOverlay {
  context: CanvasRenderingContext2D;
  /** where a place is in the picture, in its pixels */
  project(at: LatLon): { x: number; y: number };
  /** the picture's pixels per page pixel */
  scale: number;
}

interface SharedMap {
  view: MapView | null;
  style: MapStyleKey;
  fallbackBackground: string;
  container: HTMLDivElement;
  styleLoaded: boolean;
  baseMissing: boolean;
  /** the map is gone (context lost, destroyed): a new one is made for the next picture */
  gone: boolean;
  /** told of the map's next event that matters to the picture being drawn */
  wake: (() => void) | null;
  idleAt: number;
}

/** Draws pictures one after another with one map made by `factory`. */
export class MapPictures {
  private queue: PictureRequest[] = [];
  private drawing = false;
  private map: SharedMap | null = null;
  private keepTimer: ReturnType<typeof setTimeout> | undefined;

  constructor(
    private readonly factory: MapFactory,
    private readonly doc: Document = document,
  ) {}

  /** Asks for a picture; the answer comes through `done`. The function returned withdraws the request. */
  request(request: PictureRequest): () => void {
    this.queue.push(request);
    clearTimeout(this.keepTimer);
    void this.drawAll();
    return () => {
      this.queue = this.queue.filter((r) => r !== request);
      withdrawn.add(request);
    };
  }

  /** Pictures still waiting their turn, the one being drawn not counted. */
  get waiting(): number {
    return this.queue.length;
  }

  /** Gives the shared map back (its WebGL context with it); a later request makes a new one. */
  dispose(): void {
    clearTimeout(this.keepTimer);
    this.dropMap();
  }

  private async drawAll(): Promise<void> {
    if (this.drawing) return;
    this.drawing = true;
    try {
      for (let next = this.queue.shift(); next; next = this.queue.shift()) {
        const result = await this.drawOne(next);
        if (!withdrawn.has(next)) next.done(result);
      }
    } finally {
      this.drawing = false;
    }
    // Out of the page between pictures: a canvas left in it, even hidden, is still a layer that the page
    // composites at every frame (a screen that scrolls or drags a map of its own meanwhile gets fewer frames).
    this.map?.container.remove();
    this.keepTimer = setTimeout(() => this.dropMap(), PICTURE_MAP_KEEP_MS);
  }

  private async drawOne(request: PictureRequest): Promise<PictureResult> {
    const deadline = Date.now() + PICTURE_TIMEOUT_MS;
    let map = this.map;
    if (!map || map.gone || map.style !== request.style || map.fallbackBackground !== request.fallbackBackground) {
      this.dropMap();
      try {
        map = await this.makeMap(request);
      } catch {
        return { kind: 'unavailable' };
      }
    }
    if (!map.container.isConnected) this.doc.body.appendChild(map.container);
    sizeContainer(map.container, request.width, request.height);
    if (!(await until(map, () => map.styleLoaded, deadline))) return { kind: 'failed' };
    const view = map.view!;
    // A new size, or the same: either way the map draws a frame again, and is idle after it.
    view.resize();
    view.fitBounds(request.box, { padding: request.padding, duration: 0 });
    // The picture is taken in the idle event itself, while the frame just drawn is still in the drawing buffer;
    // an idle before these changes has already passed.
    const since = map.idleAt;
    let image: HTMLCanvasElement | null = null;
    const drawn = await until(map, () => map.idleAt !== since && (image = view.snapshot()) !== null, deadline);
    if (!drawn || image === null) return { kind: 'failed' };
    const picture: HTMLCanvasElement = image;
    const context = picture.getContext('2d');
    if (!context) return { kind: 'failed' };
    const scale = picture.width / Math.max(1, Math.round(request.width));
    request.overlay({
      context,
      project: (at) => {
        const p = view.project(at);
        return { x: p.x * scale, y: p.y * scale };
      },
      scale,
    });
    return { kind: 'picture', image: picture, baseMissing: map.baseMissing };
  }

  private async makeMap(request: PictureRequest): Promise<SharedMap> {
    const container = this.doc.createElement('div');
    container.setAttribute('aria-hidden', 'true');
    container.dataset.mapPictures = '';
    // Out of sight and out of the way, but laid out: the renderer draws only into a box with a size.
    Object.assign(container.style, { position: 'fixed', left: '0', top: '0', visibility: 'hidden', pointerEvents: 'none', zIndex: '-1' });
    sizeContainer(container, request.width, request.height);
    ensureMapLayoutRules(this.doc);
    this.doc.body.appendChild(container);
    const map: SharedMap = {
      view: null,
      style: request.style,
      fallbackBackground: request.fallbackBackground,
      container,
      styleLoaded: false,
      baseMissing: false,
      gone: false,
      wake: null,
      idleAt: 0,
    };
    const wake = () => map.wake?.();
    this.map = map;
    try {
      map.view = await this.factory(
        {
          container,
          style: request.style,
          interactive: false,
          still: true,
          center: { lat: DEFAULT_VIEW.lat, lon: DEFAULT_VIEW.lon },
          zoom: DEFAULT_VIEW.zoom,
          bounds: { box: request.box, padding: request.padding },
          fallbackBackground: request.fallbackBackground,
        },
        {
          onStyleLoaded: () => {
            map.styleLoaded = true;
            wake();
          },
          onBaseMissing: () => {
            map.baseMissing = true;
          },
          onIdle: () => {
            map.idleAt++;
            wake();
          },
          onContextLost: () => {
            if (this.map === map) this.dropMap();
          },
        },
      );
    } catch (error) {
      if (this.map === map) this.dropMap();
      throw error;
    }
    if (map.gone) map.view.destroy();
    return map;
  }

  private dropMap(): void {
    const map = this.map;
    this.map = null;
    if (!map) return;
    map.gone = true;
    map.view?.destroy();
    map.container.remove();
    map.wake?.();
  }
}

/** Requests withdrawn while being drawn: their answer is not given. */
const withdrawn = new WeakSet<PictureRequest>();

function sizeContainer(container: HTMLDivElement, width: number, height: number): void {
  container.style.width = `${Math.max(1, Math.round(width))}px`;
  container.style.height = `${Math.max(1, Math.round(height))}px`;
}

/**
 * Waits until `ready` holds, checked at each of the map's events, or the map is gone, or the deadline: whether
 * it holds.
 */
function until(map: SharedMap, ready: () => boolean, deadline: number): Promise<boolean> {
  return new Promise((resolve) => {
    const finish = (ok: boolean) => {
      clearTimeout(timer);
      map.wake = null;
      resolve(ok);
    };
    const check = () => {
      if (map.gone) finish(false);
      else if (ready()) finish(true);
    };
    const timer = setTimeout(() => finish(false), Math.max(0, deadline - Date.now()));
    map.wake = check;
    check();
  });
}

const shared = new WeakMap<MapFactory, MapPictures>();

/** The pictures drawn with the map factory in use: one shared map per factory. */
export function useMapPictures(): MapPictures {
  const factory = useMapFactory();
  let pictures = shared.get(factory);
  if (!pictures) {
    pictures = new MapPictures(factory);
    shared.set(factory, pictures);
  }
  return pictures;
}
