import { describe, expect, it } from 'vitest';
import { drawFluxOverlays } from '@/components/map/fluxOverlays';
import type { FluxMeasurement, FluxSurface, SurfaceCell } from '@/lib/campaign';
import { recordingContext, type DrawnOp } from '../support/fakeMap';

const cell = (west: number, south: number, east: number, north: number, color: string, opacity: number): SurfaceCell => ({
  type: 'Feature',
  properties: { color, opacity },
  geometry: {
    type: 'Polygon',
    coordinates: [
      [
        [west, south],
        [east, south],
        [east, north],
        [west, north],
        [west, south],
      ],
    ],
  },
});

const m = (lat: number, lon: number, color?: string): FluxMeasurement => ({ id: '1', lat, lon, value: 1, label: 'A1', color });

/** A picture where a degree of longitude is 10 pixels to the right and a degree of latitude 10 pixels up. */
function picture(scale: number) {
  const drawn: DrawnOp[] = [];
  const overlay = { context: recordingContext(drawn), project: (at: { lat: number; lon: number }) => ({ x: at.lon * 10, y: 100 - at.lat * 10 }), scale };
  return { drawn, overlay };
}

describe('the flux overlays drawn onto a picture', () => {
  // Two cells side by side whose shared edge falls between pixels (x = 10.44).
  const surface: FluxSurface = {
    features: [cell(0, 0, 1.044, 1, '#3a4fd0', 0.6), cell(1.044, 0, 2, 1, '#e0512f', 0.25)],
    bbox: { minLat: 0, maxLat: 1, minLon: 0, maxLon: 2 },
  };

  it('draws each cell in its colour and opacity, edges on whole pixels so neighbours meet exactly', () => {
    const { drawn, overlay } = picture(1);
    drawFluxOverlays(overlay, surface, [], false);
    expect(drawn).toEqual([
      { op: 'fillRect', rect: [0, 90, 10, 10], fillStyle: '#3a4fd0', globalAlpha: 0.6 },
      { op: 'fillRect', rect: [10, 90, 10, 10], fillStyle: '#e0512f', globalAlpha: 0.25 },
    ]);
  });

  it.each([
    { scale: 1, radius: 5, outline: 6.5 - 0.75, lineWidth: 1.5 },
    { scale: 2, radius: 10, outline: 13 - 1.5, lineWidth: 3 },
  ])('at $scale picture pixels a page pixel: the points over the cells, radius $radius with their outline around them', ({ scale, radius, outline, lineWidth }) => {
    const { drawn, overlay } = picture(scale);
    drawFluxOverlays(overlay, surface, [m(0.5, 1, '#4fb8c0'), m(0.2, 0.3)], true);
    expect(drawn.slice(0, 2).map((d) => d.op)).toEqual(['fillRect', 'fillRect']);
    expect(drawn.slice(2)).toEqual([
      { op: 'arc', x: 10, y: 95, r: outline },
      { op: 'stroke', strokeStyle: 'rgba(0, 0, 0, 0.55)', lineWidth },
      { op: 'arc', x: 10, y: 95, r: radius },
      { op: 'fill', fillStyle: '#4fb8c0' },
      { op: 'arc', x: 3, y: 98, r: outline },
      { op: 'stroke', strokeStyle: 'rgba(0, 0, 0, 0.55)', lineWidth },
      { op: 'arc', x: 3, y: 98, r: radius },
      { op: 'fill', fillStyle: '#ffffff' },
    ]);
  });

  it('points hidden: only the cells; no surface: nothing', () => {
    const hidden = picture(1);
    drawFluxOverlays(hidden.overlay, surface, [m(0.5, 1)], false);
    expect(hidden.drawn.map((d) => d.op)).toEqual(['fillRect', 'fillRect']);
    const empty = picture(1);
    drawFluxOverlays(empty.overlay, { features: [], bbox: null }, [], true);
    expect(empty.drawn).toEqual([]);
  });
});
