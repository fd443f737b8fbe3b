import { afterEach, describe, expect, it, vi } from 'vitest';
import { MapPictures, PICTURE_MAP_KEEP_MS, PICTURE_TIMEOUT_MS, type MapStyleKey, type PictureOverlay, type PictureRequest, type PictureResult } from '@/lib/map';
import { fakeMapFactory, type FakeMapFactory } from '../support/fakeMap';

const box = (lat: number) => ({ minLat: lat, maxLat: lat + 0.001, minLon: 9, maxLon: 9.001 });

/** Each request's own place, so that the picture whose turn it is can be told by the view fitted. */
const places = ['a', 'b', 'c', 't', 's', 'slow', 'lost', 'next', 'one', 'first', 'between', 'later', 'sized', 'held', 'gone'];
const boxOf = (name: string) => box(45 + places.indexOf(name) / 100);

/** A request named after its place; its answers, and the overlays drawn onto its pictures, are kept. */
function wanted(name: string, style: MapStyleKey = 'terrain', width = 300) {
  const results: PictureResult[] = [];
  const partials: PictureResult[] = [];
  const overlays: PictureOverlay[] = [];
  const request: PictureRequest = {
    style,
    width,
    height: 160,
    box: boxOf(name),
    padding: 18,
    fallbackBackground: '#eeeeee',
    overlay: (o) => overlays.push(o),
    partial: (r) => partials.push(r),
    done: (r) => results.push(r),
  };
  return { request, results, partials, overlays };
}

const settle = () => new Promise((r) => setTimeout(r, 0));
/** The pictures whose turn has come so far, in order: the places the shared map was fitted to. */
const drawnSources = (fake: FakeMapFactory) =>
  fake.maps.flatMap((m) => m.calls.flatMap((c) => (c.op === 'fitBounds' ? [places.find((n) => boxOf(n).minLat === c.box.minLat)] : [])));

let pictures: MapPictures | null = null;
afterEach(() => {
  pictures?.dispose();
  vi.useRealTimers();
});

describe('MapPictures', () => {
  it('draws the pictures in turn with one map, each at its idle; one withdrawn before its turn is not drawn', async () => {
    const fake = fakeMapFactory({ loadStyleAtOnce: true });
    pictures = new MapPictures(fake.factory);
    const [a, b, c] = ['a', 'b', 'c'].map((n) => wanted(n));
    pictures.request(a!.request);
    const withdrawB = pictures.request(b!.request);
    pictures.request(c!.request);
    await settle();
    expect(drawnSources(fake)).toEqual(['a']);
    expect(fake.maps[0]!.init).toMatchObject({ interactive: false, style: 'terrain', bounds: { box: boxOf('a'), padding: 18 } });
    // The overlays go onto the picture once the base is drawn, not onto the shared map.
    expect(a!.overlays).toEqual([]);
    withdrawB();
    fake.idle();
    await settle();
    expect(a!.results).toMatchObject([{ kind: 'picture', image: { dataset: { picture: '0' } }, baseMissing: false }]);
    expect(drawnSources(fake)).toEqual(['a', 'c']);
    fake.baseMissing();
    fake.idle();
    await settle();
    expect(c!.results).toMatchObject([{ kind: 'picture', image: { dataset: { picture: '1' } }, baseMissing: true }]);
    expect(b!.results).toEqual([]);
    expect(fake.maps).toHaveLength(1);
    expect(fake.callsOf('fitBounds')).toEqual([
      { op: 'fitBounds', box: boxOf('a'), options: { padding: 18, duration: 0 } },
      { op: 'fitBounds', box: boxOf('c'), options: { padding: 18, duration: 0 } },
    ]);
    expect(fake.callsOf('setData')).toEqual([]);
    expect([a!.overlays.length, b!.overlays.length, c!.overlays.length]).toEqual([1, 0, 1]);
  });

  it("draws the overlays onto the picture itself, placed in the picture's pixels", async () => {
    const fake = fakeMapFactory({ loadStyleAtOnce: true, pixelRatio: 2 });
    pictures = new MapPictures(fake.factory);
    const sized = wanted('sized', 'terrain', 300);
    pictures.request(sized.request);
    await settle();
    fake.idle();
    await settle();
    const [result] = sized.results;
    expect(result?.kind).toBe('picture');
    const [overlay] = sized.overlays;
    // The fake map places a position at its longitude and latitude in page pixels; the picture has two pixels to one.
    expect(overlay?.scale).toBe(2);
    expect(overlay?.project({ lat: 10, lon: 20 })).toEqual({ x: 40, y: 20 });
    expect(overlay?.context).toBe((result as { image: HTMLCanvasElement }).image.getContext('2d'));
  });

  it('waits for the style before drawing; another style makes the map anew', async () => {
    const fake = fakeMapFactory();
    pictures = new MapPictures(fake.factory);
    const terrain = wanted('t');
    const satellite = wanted('s', 'satellite');
    pictures.request(terrain.request);
    pictures.request(satellite.request);
    await settle();
    // An idle before the style has loaded takes no picture.
    fake.idle();
    await settle();
    expect(drawnSources(fake)).toEqual([]);
    fake.loadStyle();
    await settle();
    fake.idle();
    await settle();
    expect(terrain.results.map((r) => r.kind)).toEqual(['picture']);
    expect(fake.maps).toHaveLength(2);
    expect(fake.maps[0]!.destroyed).toBe(true);
    expect(fake.last().init.style).toBe('satellite');
  });

  it('a picture not drawn in time, or whose context is lost, fails; the next is drawn, on a new map after a loss', async () => {
    vi.useFakeTimers();
    const fake = fakeMapFactory({ loadStyleAtOnce: true });
    pictures = new MapPictures(fake.factory);
    const [slow, lost, next] = ['slow', 'lost', 'next'].map((n) => wanted(n));
    for (const w of [slow, lost, next]) pictures.request(w!.request);
    await vi.advanceTimersByTimeAsync(PICTURE_TIMEOUT_MS - 1);
    expect(slow!.results).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(slow!.results).toEqual([{ kind: 'failed' }]);
    expect(drawnSources(fake)).toEqual(['slow', 'lost']);
    fake.loseContext();
    await vi.advanceTimersByTimeAsync(0);
    expect(lost!.results).toEqual([{ kind: 'failed' }]);
    expect(fake.maps).toHaveLength(2);
    expect(fake.maps[0]!.destroyed).toBe(true);
    await vi.advanceTimersByTimeAsync(0);
    fake.idle();
    await vi.advanceTimersByTimeAsync(0);
    expect(next!.results.map((r) => r.kind)).toEqual(['picture']);
  });

  // The time given to a picture is a duration: a time sync moving the clock of the day while the picture waits
  // for its style neither stretches it nor cuts it short.
  it.each([
    ['set back an hour', -3_600_000],
    ['set forward an hour', 3_600_000],
  ])('with the clock %s while the style loads, a picture never drawn fails after its time, not before', async (_name, jump) => {
    vi.useFakeTimers();
    const fake = fakeMapFactory();
    pictures = new MapPictures(fake.factory);
    const slow = wanted('slow');
    pictures.request(slow.request);
    await vi.advanceTimersByTimeAsync(1000);
    vi.setSystemTime(Date.now() + jump);
    fake.loadStyle();
    await vi.advanceTimersByTimeAsync(PICTURE_TIMEOUT_MS - 1000 - 1);
    expect(slow.results).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(slow.results).toEqual([{ kind: 'failed' }]);
  });

  it('without WebGL every picture answers unavailable', async () => {
    const fake = fakeMapFactory({ noWebGL: true });
    pictures = new MapPictures(fake.factory);
    const one = wanted('one');
    pictures.request(one.request);
    await settle();
    expect(one.results).toEqual([{ kind: 'unavailable' }]);
  });

  it('the shared map and its box go a while after the last picture, and a later picture makes a new one', async () => {
    vi.useFakeTimers();
    const fake = fakeMapFactory({ loadStyleAtOnce: true });
    pictures = new MapPictures(fake.factory);
    pictures.request(wanted('first').request);
    await vi.advanceTimersByTimeAsync(0);
    expect(document.querySelectorAll('[data-map-pictures]')).toHaveLength(1);
    fake.idle();
    await vi.advanceTimersByTimeAsync(0);
    // Out of the page between pictures, back in it for the next.
    expect(document.querySelectorAll('[data-map-pictures]')).toHaveLength(0);
    const between = wanted('between');
    pictures.request(between.request);
    await vi.advanceTimersByTimeAsync(0);
    expect(document.querySelectorAll('[data-map-pictures]')).toHaveLength(1);
    expect(fake.maps[0]!.init.container.isConnected).toBe(true);
    fake.idle();
    await vi.advanceTimersByTimeAsync(PICTURE_MAP_KEEP_MS - 1);
    expect(between.results.map((r) => r.kind)).toEqual(['picture']);
    expect(fake.maps[0]!.destroyed).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(fake.maps[0]!.destroyed).toBe(true);
    const later = wanted('later');
    pictures.request(later.request);
    await vi.advanceTimersByTimeAsync(0);
    fake.idle();
    await vi.advanceTimersByTimeAsync(0);
    expect(later.results.map((r) => r.kind)).toEqual(['picture']);
    expect(fake.maps).toHaveLength(2);
  });

  it('base tiles held: each picture is shown from its first frame with its overlays, and made whole once no other waits for its first', async () => {
    vi.useFakeTimers();
    const fake = fakeMapFactory({ loadStyleAtOnce: true });
    pictures = new MapPictures(fake.factory);
    const [a, b, held] = ['a', 'b', 'held'].map((n) => wanted(n));
    pictures.request(a!.request);
    pictures.request(b!.request);
    await vi.advanceTimersByTimeAsync(0);
    fake.frame();
    await vi.advanceTimersByTimeAsync(0);
    // The first frame after the style has loaded, tiles or not: shown at once, overlays drawn onto it.
    expect(a!.partials).toMatchObject([{ kind: 'picture', image: { dataset: { picture: '0' } } }]);
    expect(a!.overlays).toHaveLength(1);
    expect(a!.results).toEqual([]);
    // The next picture does not wait for the first one's tiles.
    expect(drawnSources(fake)).toEqual(['a', 'b']);
    fake.frame();
    await vi.advanceTimersByTimeAsync(0);
    expect(b!.partials).toHaveLength(1);
    fake.idle();
    await vi.advanceTimersByTimeAsync(0);
    expect(b!.results).toMatchObject([{ kind: 'picture', image: { dataset: { picture: '2' } } }]);
    // Then the first one again, for its whole picture only. A frame whose idle event follows it (every tile
    // drawn) is that whole picture.
    expect(drawnSources(fake)).toEqual(['a', 'b', 'a']);
    fake.frame();
    fake.idle();
    await vi.advanceTimersByTimeAsync(0);
    expect(a!.partials).toHaveLength(1);
    expect(a!.results).toMatchObject([{ kind: 'picture', image: { dataset: { picture: '3' } } }]);
    // Tiles that never come: the first picture stands, and the whole one is given up in its time.
    pictures.request(held.request);
    await vi.advanceTimersByTimeAsync(0);
    fake.frame();
    await vi.advanceTimersByTimeAsync(0);
    expect(held.partials).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(PICTURE_TIMEOUT_MS);
    expect(held.results).toEqual([{ kind: 'failed' }]);
    expect(fake.maps).toHaveLength(1);
  });

  it('a picture withdrawn while it waits for its tiles gives way at once', async () => {
    vi.useFakeTimers();
    const fake = fakeMapFactory({ loadStyleAtOnce: true });
    pictures = new MapPictures(fake.factory);
    const gone = wanted('gone');
    const withdraw = pictures.request(gone.request);
    await vi.advanceTimersByTimeAsync(0);
    fake.frame();
    await vi.advanceTimersByTimeAsync(0);
    withdraw();
    const next = wanted('next');
    pictures.request(next.request);
    await vi.advanceTimersByTimeAsync(0);
    expect(drawnSources(fake)).toEqual(['gone', 'next']);
    fake.idle();
    await vi.advanceTimersByTimeAsync(0);
    expect(next.results.map((r) => r.kind)).toEqual(['picture']);
    expect(gone.results).toEqual([]);
  });
});
