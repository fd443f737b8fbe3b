// Pictures of small maps, drawn in turn by one shared map. A list of small maps that nobody pans or zooms
// (the campaign cards) need not have a map each: every map costs a WebGL context, its own copy of the style
// and its own tiles, and making several at once takes the page long enough that none is drawn soon. One hidden
// map made once draws each picture in turn, in the order asked: the first cards are drawn first, the style is
// loaded once, and tiles already fetched are kept for the next pictures. The shared map draws only the base map:
// each picture's overlays are drawn onto its copy, where on the map they would be laid out by the renderer's
// worker first (a round trip of every cell of a surface) for a single frame.
// A picture is first shown from the first frame drawn after its style has loaded, with whatever tiles have come:
// the overlays do not wait for base tiles that answer slowly or never, as on a live map. The whole picture
// follows once the map has every tile, drawn when no other picture waits for its first one.
import { useMapFactory } from './context';
import { ensureMapLayoutRules } from './layoutRules';
import { DEFAULT_VIEW, type MapStyleKey } from './styles';
import type { LatLon, LatLonBox, MapFactory, MapView, Padding } from './types';

/** A picture whose base is not whole by then is given up (a tile that never answers): the next one is drawn. */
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
  /** The picture as first drawn, while base tiles are still coming; the whole one comes through `done`. */
  partial?(result: Extract<PictureResult, { kind: 'picture' }>): void;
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
  /** counts of the frames drawn and of the times nothing was left to draw, to tell a new one from an old */
  framesAt: number;
  idleAt: number;
}

/** Draws pictures one after another with one map made by `factory`. */
export class MapPictures {
  private queue: PictureRequest[] = [];
  /** requests shown from a first frame, waiting for their whole picture; drawn when the queue is empty */
  private completing: PictureRequest[] = [];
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
    // A picture waiting for its base tiles gives way to one not yet shown at all.
    this.map?.wake?.();
    void this.drawAll();
    return () => {
      this.queue = this.queue.filter((r) => r !== request);
      this.completing = this.completing.filter((r) => r !== request);
      withdrawn.add(request);
      this.map?.wake?.();
    };
  }

  /** Pictures still waiting their turn, the one being drawn not counted. */
  get waiting(): number {
    return this.queue.length + this.completing.length;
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
      for (let next = this.queue.shift() ?? this.completing.shift(); next; next = this.queue.shift() ?? this.completing.shift()) {
        const result = await this.drawOne(next);
        if (withdrawn.has(next)) continue;
        if (result === 'later') this.completing.push(next);
        else next.done(result);
      }
    } finally {
      this.drawing = false;
    }
    // Out of the page between pictures: a canvas left in it, even hidden, is still a layer that the page
    // composites at every frame (a screen that scrolls or drags a map of its own meanwhile gets fewer frames).
    this.map?.container.remove();
    this.keepTimer = setTimeout(() => this.dropMap(), PICTURE_MAP_KEEP_MS);
  }

  /**
   * Draws one picture: its first frame's picture through `partial` when the base is not whole yet, and the whole
   * picture as the answer; 'later' when another picture is asked for while this one waits for its base tiles.
   */
  private async drawOne(request: PictureRequest): Promise<PictureResult | 'later'> {
    // On the monotonic clock, as every deadline here: a clock set back by a time sync must not stretch it.
    const deadline = performance.now() + PICTURE_TIMEOUT_MS;
    const gone = () => withdrawn.has(request);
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
    if (!(await until(map, () => map.styleLoaded || gone(), deadline)) || gone()) return { kind: 'failed' };
    const view = map.view!;
    // A new size, or the same: either way the map draws a frame again, and is idle after it.
    view.resize();
    view.fitBounds(request.box, { padding: request.padding, duration: 0 });
    // Each picture is taken in the map's event itself, while the frame just drawn is still in the drawing
    // buffer; the events before these changes have already passed.
    const since = { frame: map.framesAt, idle: map.idleAt };
    let image: HTMLCanvasElement | null = null;
    const framed = await until(map, () => gone() || ((map.framesAt !== since.frame || map.idleAt !== since.idle) && (image = view.snapshot()) !== null), deadline);
    if (!framed || gone() || image === null) return { kind: 'failed' };
    // The frame's own idle event follows it at once, before this goes on: a frame with every tile is whole.
    if (map.idleAt !== since.idle) return this.withOverlays(request, view, image, map.baseMissing);
    if (!shownEarly.has(request)) {
      shownEarly.add(request);
      const first = this.withOverlays(request, view, image, map.baseMissing);
      if (first.kind === 'picture') request.partial?.(first);
    }
    let whole: HTMLCanvasElement | null = null;
    const settled = await until(map, () => gone() || this.queue.length > 0 || (map.idleAt !== since.idle && (whole = view.snapshot()) !== null), deadline);
    if (settled && whole !== null) return this.withOverlays(request, view, whole, map.baseMissing);
    if (settled && !gone() && this.queue.length > 0) return 'later';
    return { kind: 'failed' };
  }

  /** The request's overlays drawn onto a picture of the base map as the shared map shows it now. */
  private withOverlays(request: PictureRequest, view: MapView, picture: HTMLCanvasElement, baseMissing: boolean): PictureResult {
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
    return { kind: 'picture', image: picture, baseMissing };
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
      framesAt: 0,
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
          onFrame: () => {
            map.framesAt++;
            wake();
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
/** Requests whose first frame has been shown: drawn again for their whole picture only. */
const shownEarly = new WeakSet<PictureRequest>();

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
    const timer = setTimeout(() => finish(false), Math.max(0, deadline - performance.now()));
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
