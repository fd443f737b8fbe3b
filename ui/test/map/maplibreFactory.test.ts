// The real factory over a recording stand-in for the renderer module: what the renderer reports is turned
// into the map views' events as they expect them.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

type Handler = (e?: unknown) => void;

const made = vi.hoisted(() => [] as { options: Record<string, unknown>; handlers: Map<string, Handler[]>; styles: unknown[] }[]);

vi.mock('maplibre-gl', () => {
  class Map {
    handlers = new globalThis.Map<string, Handler[]>();
    styles: unknown[] = [];
    constructor(options: Record<string, unknown>) {
      made.push({ options, handlers: this.handlers, styles: this.styles });
    }
    on(event: string, handler: Handler) {
      this.handlers.set(event, [...(this.handlers.get(event) ?? []), handler]);
      return this;
    }
    setStyle(style: unknown) {
      this.styles.push(style);
    }
    setBearing() {}
    getStyle() {
      return { version: 8, name: 'served', sources: {}, layers: [{ id: 'land', type: 'background' }] };
    }
    remove() {}
  }
  return { Map, setWorkerUrl: () => undefined, prewarm: () => undefined };
});
vi.mock('maplibre-gl/dist/maplibre-gl-worker.mjs?url', () => ({ default: '/worker.js' }));

const { createMaplibreMap } = await import('@/lib/map/maplibreFactory');

const fire = (event: string, e?: unknown) => {
  for (const h of made.at(-1)!.handlers.get(event) ?? []) h(e);
};

beforeEach(() => {
  made.length = 0;
  // The test DOM has no WebGL; the probe only asks for a context.
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue({ getExtension: () => null } as never);
});
afterEach(() => vi.restoreAllMocks());

const init = () => ({
  container: document.createElement('div'),
  style: 'terrain' as const,
  center: { lat: 41.9, lon: 12.57 },
  zoom: 1,
  interactive: true,
  fallbackBackground: '#eeeeee',
});

describe('the renderer behind the map views', () => {
  it.each([
    ['on the world itself', 9.2, 9.2],
    ['on the copy east of it', 217.53, -142.47],
    ['two copies west', -710.8, 9.2],
  ])('a click %s reports a longitude in ±180', async (_where, lng, lon) => {
    const clicks: { lat: number; lon: number }[] = [];
    await createMaplibreMap(init(), { onClick: (at) => clicks.push(at) });
    fire('click', { lngLat: { lat: 45.1, lng } });
    expect(clicks).toHaveLength(1);
    expect(clicks[0].lat).toBe(45.1);
    expect(clicks[0].lon).toBeCloseTo(lon, 9);
  });

  it('a style that fails gives way to the plain base once and says the base map is missing', async () => {
    const events: string[] = [];
    await createMaplibreMap(init(), { onBaseMissing: () => events.push('base missing'), onStyleLoaded: () => events.push('loaded') });
    fire('error');
    fire('error');
    expect(made[0].styles).toHaveLength(1);
    fire('style.load');
    expect(events).toEqual(['base missing', 'loaded']);
  });

  it('a style that loads says nothing of a missing base, and a later error changes nothing', async () => {
    const events: string[] = [];
    await createMaplibreMap(init(), { onBaseMissing: () => events.push('base missing'), onStyleLoaded: () => events.push('loaded') });
    fire('style.load');
    fire('error');
    expect(events).toEqual(['loaded']);
    expect(made[0].styles).toEqual([]);
  });

  it("a style service's document is fetched once: later maps of that style start from a copy of it, never from a plain base", async () => {
    // A style that failed leaves nothing behind.
    await createMaplibreMap({ ...init(), style: 'streets' }, {});
    fire('error');
    fire('style.load');
    await createMaplibreMap({ ...init(), style: 'streets' }, {});
    expect(made[1].options.style).toMatch(/\/styles\/bright$/);
    // One that loads is kept, and each later map gets its own copy.
    fire('style.load');
    await createMaplibreMap({ ...init(), style: 'streets' }, {});
    await createMaplibreMap({ ...init(), style: 'streets' }, {});
    expect(made[2].options.style).toEqual({ version: 8, name: 'served', sources: {}, layers: [{ id: 'land', type: 'background' }] });
    expect(made[3].options.style).toEqual(made[2].options.style);
    expect(made[3].options.style).not.toBe(made[2].options.style);
    // Another style is fetched on its own.
    await createMaplibreMap({ ...init(), style: 'satellite' }, {});
    expect(made[4].options.style).toMatchObject({ sources: { satellite: { type: 'raster' } } });
  });
});
