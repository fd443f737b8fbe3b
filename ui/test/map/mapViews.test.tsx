import { act, cleanup, fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { AcquisitionMap, FluxHeatmap, LocationPicker, PlanPreview, WayfindingMap } from '@/components/map';
import { computeBoundingBox, computeSurveyPoints, type FluxMeasurement } from '@/lib/campaign';
import { i18n } from '@/i18n';
import { useThemeEngine } from '@/theme';
import { fakeMapFactory, pointsOf } from '../support/fakeMap';
import { mapsMade, renderWithMaps, stubGeolocation } from './render';

afterEach(() => {
  cleanup();
  useThemeEngine.setState({ adaptive: true, selected: 'light', systemScheme: 'light' });
  Object.defineProperty(navigator, 'geolocation', { value: undefined, configurable: true });
});

const noop = () => undefined;
const close = (a: number, b: number) => expect(a).toBeCloseTo(b, 6);

describe('PlanPreview', () => {
  it('without a centre: "PREVIEW", the tap hint, the default view, and a click places the centre', async () => {
    const fake = fakeMapFactory();
    const placed: [number, number][] = [];
    renderWithMaps(fake, <PlanPreview points={[]} bbox={null} centerLat={0} centerLon={0} onCenterChange={(a, b) => placed.push([a, b])} />);
    await mapsMade(fake);
    expect(screen.getByTestId('plan-preview-title').textContent).toBe('PREVIEW');
    expect(screen.getByTestId('plan-preview-hint').textContent).toBe('Tap map to place the survey area');
    expect(fake.last().init).toMatchObject({ center: { lat: 41.9, lon: 12.57 }, zoom: 5, style: 'terrain' });
    fake.loadStyle();
    expect(fake.callsOf('fitBounds')).toEqual([]);
    expect(fake.callsOf('easeTo')).toEqual([]);
    fake.click({ lat: 45.1, lon: 9.2 });
    expect(placed).toEqual([[45.1, 9.2]]);
  });

  it('a 3 × 4 plan: 12 points, the box closed SW, SE, NE, NW, SW, fitted with padding 28/16 over 350 ms', async () => {
    const fake = fakeMapFactory();
    const points = computeSurveyPoints('grid', 3, 4, 8, 25, 45.1, 9.2);
    const bbox = computeBoundingBox(points)!;
    renderWithMaps(fake, <PlanPreview points={points} bbox={bbox} centerLat={45.1} centerLon={9.2} onCenterChange={noop} />);
    await mapsMade(fake);
    expect(screen.getByTestId('plan-preview-title').textContent).toBe('PREVIEW · 12 pts');
    expect(screen.queryByTestId('plan-preview-hint')).toBeNull();
    fake.loadStyle();
    const map = fake.last();
    expect(pointsOf(map.data.get('plan-points'))).toHaveLength(12);
    const ring = (map.data.get('plan-area')!.features[0] as { geometry: { coordinates: number[][][] } }).geometry.coordinates[0];
    expect(ring).toEqual([
      [bbox.minLon, bbox.minLat],
      [bbox.maxLon, bbox.minLat],
      [bbox.maxLon, bbox.maxLat],
      [bbox.minLon, bbox.maxLat],
      [bbox.minLon, bbox.minLat],
    ]);
    expect(fake.callsOf('fitBounds')).toEqual([
      { op: 'fitBounds', box: bbox, options: { padding: { top: 28, bottom: 28, left: 16, right: 16 }, duration: 350 } },
    ]);
    const layers = fake.callsOf('addLayer').map((c) => [c.layer.id, c.layer.type, c.layer.paint]);
    expect(layers).toEqual([
      ['plan-area-fill', 'fill', { 'fill-color': '#6e3759', 'fill-opacity': 0.06 }],
      ['plan-area-line', 'line', { 'line-color': '#6e3759', 'line-width': 1.5, 'line-dasharray': [6, 4] }],
      ['plan-points', 'circle', { 'circle-radius': 7, 'circle-color': 'rgba(0, 0, 0, 0)', 'circle-stroke-color': '#6e3759', 'circle-stroke-width': 1.5 }],
    ]);
  });

  it('a centre without points (free) eases to it at zoom 14 and draws neither area nor points', async () => {
    const fake = fakeMapFactory();
    renderWithMaps(fake, <PlanPreview points={[]} bbox={null} centerLat={45} centerLon={9} onCenterChange={noop} />);
    await mapsMade(fake);
    fake.loadStyle();
    expect(fake.callsOf('easeTo')).toEqual([{ op: 'easeTo', options: { center: { lat: 45, lon: 9 }, zoom: 14, duration: 350 } }]);
    expect(fake.last().data.get('plan-area')!.features).toEqual([]);
    expect(fake.last().data.get('plan-points')!.features).toEqual([]);
  });

  it('changing the style makes a new map and destroys the old one', async () => {
    const fake = fakeMapFactory();
    renderWithMaps(fake, <PlanPreview points={[]} bbox={null} centerLat={0} centerLon={0} onCenterChange={noop} />);
    await mapsMade(fake);
    fireEvent.click(screen.getByRole('tab', { name: 'Satellite' }));
    await mapsMade(fake, 2);
    expect(fake.maps[0].destroyed).toBe(true);
    expect(fake.live().map((m) => m.init.style)).toEqual(['satellite']);
  });

  it.each([
    ['granted', () => ({ lat: 44.5, lon: 11.3 }), [[44.5, 11.3]]],
    ['refused', () => 1, []],
    ['unavailable', () => 2, []],
  ])('the position button, %s: one request at a time, the spinner stops', async (_name, answer, expected) => {
    const fake = fakeMapFactory();
    const geo = stubGeolocation(answer as () => { lat: number; lon: number } | number);
    const placed: [number, number][] = [];
    renderWithMaps(fake, <PlanPreview points={[]} bbox={null} centerLat={0} centerLon={0} onCenterChange={(a, b) => placed.push([a, b])} />);
    const button = screen.getByRole('button', { name: 'Site / Location' });
    fireEvent.click(button);
    fireEvent.click(button);
    expect(geo.pendingCount()).toBe(1);
    await waitFor(() => expect(button.getAttribute('aria-busy')).toBe('true'));
    await act(async () => geo.answerPending());
    await waitFor(() => expect(button.getAttribute('aria-busy')).toBeNull());
    expect(placed).toEqual(expected);
  });
});

const m = (lat: number, lon: number, value: number, color?: string): FluxMeasurement => ({ id: '1', lat, lon, value, label: 'A1', color });

describe('FluxHeatmap', () => {
  it('starts fitted to one place\'s widened area with padding 18, data given before the style applied at it', async () => {
    const fake = fakeMapFactory();
    renderWithMaps(fake, <FluxHeatmap points={[m(45, 9, 1)]} />);
    await mapsMade(fake);
    expect(fake.last().calls).toEqual([]);
    const { box, padding } = fake.last().init.bounds!;
    close(box.minLon, 8.99975);
    close(box.maxLon, 9.00025);
    close(box.minLat, 44.99975);
    close(box.maxLat, 45.00025);
    expect(padding).toBe(18);
    expect(fake.last().init).toMatchObject({ interactive: false, style: 'terrain' });
    fake.loadStyle();
    // Already there: no flight to the same place.
    expect(fake.callsOf('fitBounds')).toEqual([]);
    expect(pointsOf(fake.last().data.get('flux-points'))).toEqual([[45, 9]]);
  });

  it('fits another area over 300 ms when the points move; points hidden or another method keep the view', async () => {
    const fake = fakeMapFactory();
    const here = [m(45, 9, 1), m(45.001, 9.001, 3)];
    const there = [m(46, 10, 1), m(46.001, 10.001, 3)];
    const view = renderWithMaps(fake, <FluxHeatmap points={here} interactive />);
    await mapsMade(fake);
    fake.loadStyle();
    view.rerender(<FluxHeatmap points={here} interactive showPoints={false} method="kriging" />);
    expect(fake.callsOf('fitBounds')).toEqual([]);
    view.rerender(<FluxHeatmap points={there} interactive showPoints={false} method="kriging" />);
    const fits = fake.callsOf('fitBounds');
    expect(fits).toHaveLength(1);
    expect(fits[0].options).toEqual({ padding: 18, duration: 300 });
    expect(fits[0].box.minLat).toBeGreaterThan(45.9);
    view.rerender(<FluxHeatmap points={there} interactive />);
    expect(fake.callsOf('fitBounds')).toHaveLength(1);
    // A map made anew (another style) starts at the area of its time.
    view.rerender(<FluxHeatmap points={there} interactive mapStyle="satellite" />);
    await mapsMade(fake, 2);
    expect(fake.last().init.bounds!.box.minLat).toBeGreaterThan(45.9);
    fake.loadStyle();
    expect(fake.callsOf('fitBounds')).toEqual([]);
    expect(fake.maps).toHaveLength(2);
  });

  it.each([
    [false, 22],
    [true, 40],
  ])('interactive %s: the surface has a grid of %i cells per side', async (interactive, grid) => {
    const fake = fakeMapFactory();
    // Three points on a line: the cells next to the middle one are all drawn, so a row of the grid is complete.
    const points = [m(45, 9, 1), m(45, 9.01, 2), m(45, 9.02, 3)];
    renderWithMaps(fake, <FluxHeatmap points={points} interactive={interactive} />);
    await mapsMade(fake);
    fake.loadStyle();
    const cells = fake.last().data.get('flux-surface')!.features as { geometry: { coordinates: number[][][] } }[];
    const widths = new Set(cells.map((c) => (c.geometry.coordinates[0][1][0] - c.geometry.coordinates[0][0][0]).toFixed(9)));
    expect(widths.size).toBe(1);
    close(Number([...widths][0]), (0.02 * 1.5) / grid);
  });

  it('equal inputs recompute nothing; showPoints false draws only the surface; points keep their colour or white', async () => {
    const fake = fakeMapFactory();
    const first = [m(45, 9, 1, '#D04079'), m(45.001, 9.001, 3)];
    const view = renderWithMaps(fake, <FluxHeatmap points={first} />);
    await mapsMade(fake);
    fake.loadStyle();
    const surface = fake.last().data.get('flux-surface')!.features;
    const calls = fake.last().calls.length;
    view.rerender(<FluxHeatmap points={first.map((p) => ({ ...p }))} />);
    expect(fake.last().calls.length).toBe(calls);
    const circle = fake.callsOf('addLayer').find((c) => c.layer.id === 'flux-points')!.layer.paint;
    expect(circle).toEqual({
      'circle-radius': 5,
      'circle-color': ['coalesce', ['get', 'color'], '#ffffff'],
      'circle-opacity': 1,
      'circle-stroke-width': 1.5,
      'circle-stroke-color': 'rgba(0, 0, 0, 0.55)',
    });
    expect((fake.last().data.get('flux-points')!.features as { properties: object }[]).map((f) => f.properties)).toEqual([
      { color: '#D04079' },
      {},
    ]);
    view.rerender(<FluxHeatmap points={first} showPoints={false} />);
    expect(fake.last().data.get('flux-points')!.features).toEqual([]);
    expect(fake.last().data.get('flux-surface')!.features).toBe(surface);
    expect(fake.maps).toHaveLength(1);
  });

  it('a new method recomputes the surface on the same map; interactivity makes a new map', async () => {
    const fake = fakeMapFactory();
    const points = [m(45, 9, 1), m(45.001, 9.001, 3), m(45.002, 9, 2)];
    const view = renderWithMaps(fake, <FluxHeatmap points={points} />);
    await mapsMade(fake);
    fake.loadStyle();
    const idw = fake.last().data.get('flux-surface');
    view.rerender(<FluxHeatmap points={points} method="contour" />);
    expect(fake.last().data.get('flux-surface')).not.toEqual(idw);
    expect(fake.maps).toHaveLength(1);
    view.rerender(<FluxHeatmap points={points} method="contour" interactive />);
    await mapsMade(fake, 2);
    expect(fake.maps[0].destroyed).toBe(true);
  });

  it('without WebGL the box says so', async () => {
    const fake = fakeMapFactory({ noWebGL: true });
    renderWithMaps(fake, <FluxHeatmap points={[m(45, 9, 1)]} />);
    expect(await screen.findByText('Map unavailable: this computer offers no WebGL')).toBeTruthy();
  });

  it('a lost graphics context makes the map again with its overlays', async () => {
    const fake = fakeMapFactory();
    renderWithMaps(fake, <FluxHeatmap points={[m(45, 9, 1)]} />);
    await mapsMade(fake);
    fake.loadStyle();
    fake.loseContext();
    await mapsMade(fake, 2);
    expect(fake.maps[0].destroyed).toBe(true);
    fake.loadStyle();
    expect(pointsOf(fake.last().data.get('flux-points'))).toEqual([[45, 9]]);
  });
});

describe('WayfindingMap', () => {
  const target = { lat: 45, lon: 9, label: 'A1' };

  it('starts on the target at zoom 16, fits once for the first position, then only moves the marker', async () => {
    const fake = fakeMapFactory();
    const view = renderWithMaps(fake, <WayfindingMap target={target} position={null} />);
    await mapsMade(fake);
    expect(fake.last().init).toMatchObject({ center: { lat: 45, lon: 9 }, zoom: 16, interactive: true });
    fake.loadStyle();
    const fits = () => fake.callsOf('fitBounds');
    close(fits()[0].box.minLat, 44.9996);
    close(fits()[0].box.maxLon, 9.0004);
    expect(fits()[0].options).toEqual({ padding: 40, maxZoom: 18, duration: 350 });
    expect(fake.last().data.get('way-position')!.features).toEqual([]);
    expect(pointsOf(fake.last().data.get('way-target'))).toEqual([[45, 9]]);

    view.rerender(<WayfindingMap target={target} position={{ lat: 45.002, lon: 9.001 }} />);
    expect(fits()).toHaveLength(2);
    const box = fits()[1].box;
    close(box.minLat, 44.9996);
    close(box.maxLat, 45.0024);
    close(box.minLon, 8.9998);
    close(box.maxLon, 9.0012);
    expect(pointsOf(fake.last().data.get('way-position'))).toEqual([[45.002, 9.001]]);

    view.rerender(<WayfindingMap target={target} position={{ lat: 45.003, lon: 9.002 }} />);
    expect(fits()).toHaveLength(2);
    expect(pointsOf(fake.last().data.get('way-position'))).toEqual([[45.003, 9.002]]);
    const line = fake.last().data.get('way-line')!.features[0] as { geometry: { coordinates: number[][] } };
    expect(line.geometry.coordinates).toEqual([[9.002, 45.003], [9, 45]]);

    fireEvent.click(screen.getByRole('button', { name: 'Next point' }));
    expect(fits()).toHaveLength(3);
  });

  it('a position 1 m away still fits ±0.0004°', async () => {
    const fake = fakeMapFactory();
    renderWithMaps(fake, <WayfindingMap target={target} position={{ lat: 45.000009, lon: 9 }} />);
    await mapsMade(fake);
    fake.loadStyle();
    const { box } = fake.callsOf('fitBounds')[0];
    close(box.maxLat - box.minLat, 0.0008);
    close(box.maxLon - box.minLon, 0.0008);
  });

  it('draws the line, the target and the position from bottom to top in their colours', async () => {
    const fake = fakeMapFactory();
    renderWithMaps(fake, <WayfindingMap target={target} position={null} />);
    await mapsMade(fake);
    fake.loadStyle();
    expect(fake.callsOf('addLayer').map((c) => [c.layer.id, c.layer.paint])).toEqual([
      ['way-line', { 'line-color': '#6e3759', 'line-width': 2.5, 'line-dasharray': [2, 2] }],
      ['way-target', { 'circle-radius': 8, 'circle-color': '#6e3759', 'circle-stroke-color': '#ffffff', 'circle-stroke-width': 2.5 }],
      ['way-position', { 'circle-radius': 6, 'circle-color': '#2c6ea8', 'circle-stroke-color': '#ffffff', 'circle-stroke-width': 2.5 }],
    ]);
  });
});

describe('LocationPicker', () => {
  const picker = (lat: number, lon: number, onChange = noop as (lon: number, lat: number, alt: number) => void) => (
    <LocationPicker latitude={lat} longitude={lon} onLocationChange={onChange} elevationLabel="Elevation (m)" locationBtnLabel="Use current location" />
  );

  it('0, 0: the default view, no marker, "Elevation (m): —"; a click places the marker at altitude 0', async () => {
    const fake = fakeMapFactory();
    const changes: number[][] = [];
    renderWithMaps(fake, picker(0, 0, (...a) => changes.push(a)));
    await mapsMade(fake);
    fake.loadStyle();
    expect(fake.last().init).toMatchObject({ center: { lat: 41.9, lon: 12.57 }, zoom: 5, style: 'terrain' });
    expect(fake.callsOf('addMarker')).toEqual([]);
    expect(screen.getByTestId('location-banner').textContent).toBe('Elevation (m): —');
    fake.click({ lat: 45.5, lon: 9.1 });
    expect(fake.callsOf('addMarker').map((c) => c.at)).toEqual([{ lat: 45.5, lon: 9.1 }]);
    expect(changes).toEqual([[9.1, 45.5, 0]]);
    fake.click({ lat: 45.6, lon: 9.2 });
    expect(fake.callsOf('markerMoved').map((c) => c.at)).toEqual([{ lat: 45.6, lon: 9.2 }]);
  });

  it('45.46, 9.19: centred at zoom 14 with a marker; later properties move only the banner', async () => {
    const fake = fakeMapFactory();
    const view = renderWithMaps(fake, picker(45.46, 9.19));
    await mapsMade(fake);
    fake.loadStyle();
    expect(fake.last().init).toMatchObject({ center: { lat: 45.46, lon: 9.19 }, zoom: 14 });
    const [marker] = fake.callsOf('addMarker');
    expect(marker.at).toEqual({ lat: 45.46, lon: 9.19 });
    expect(marker.element.style.width).toBe('16px');
    expect(screen.getByTestId('location-banner').textContent).toBe('45.460000°  9.190000°');
    view.rerender(picker(46, 10));
    expect(screen.getByTestId('location-banner').textContent).toBe('46.000000°  10.000000°');
    expect(fake.callsOf('markerMoved')).toEqual([]);
    expect(fake.callsOf('flyTo')).toEqual([]);
    expect(fake.maps).toHaveLength(1);
  });

  it('the position button flies to the reading at zoom 14 and hands on its altitude', async () => {
    const fake = fakeMapFactory();
    const geo = stubGeolocation(() => ({ lat: 44.1, lon: 10.2, alt: 312.5 }));
    const changes: number[][] = [];
    renderWithMaps(fake, picker(0, 0, (...a) => changes.push(a)));
    await mapsMade(fake);
    fake.loadStyle();
    fireEvent.click(screen.getByRole('button', { name: 'Use current location' }));
    await act(async () => geo.answerPending());
    await waitFor(() => expect(changes).toEqual([[10.2, 44.1, 312.5]]));
    expect(fake.callsOf('flyTo')).toEqual([{ op: 'flyTo', options: { center: { lat: 44.1, lon: 10.2 }, zoom: 14 } }]);
    expect(fake.callsOf('addMarker').map((c) => c.at)).toEqual([{ lat: 44.1, lon: 10.2 }]);
  });
});

describe('AcquisitionMap', () => {
  it.each([
    [undefined, '45.100000°  9.200000°'],
    [0, '45.100000°  9.200000°'],
    [12.34, '45.100000°  9.200000°  12.3 m'],
  ])('altitude %s → %s', async (alt, text) => {
    const fake = fakeMapFactory();
    renderWithMaps(fake, <AcquisitionMap lat={45.1} lon={9.2} alt={alt} />);
    expect(screen.getByTestId('acquisition-map-banner').textContent).toBe(text);
    await mapsMade(fake);
    expect(fake.last().init).toMatchObject({ interactive: false, zoom: 14, center: { lat: 45.1, lon: 9.2 }, style: 'terrain' });
  });

  it('a new position makes a new map with its marker', async () => {
    const fake = fakeMapFactory({ loadStyleAtOnce: true });
    const view = renderWithMaps(fake, <AcquisitionMap lat={45.1} lon={9.2} />);
    await mapsMade(fake);
    view.rerender(<AcquisitionMap lat={45.2} lon={9.2} />);
    await mapsMade(fake, 2);
    expect(fake.maps[0].destroyed).toBe(true);
    await waitFor(() => expect(fake.callsOf('addMarker').map((c) => c.at)).toEqual([{ lat: 45.2, lon: 9.2 }]));
    expect(fake.callsOf('addMarker')[0].element.style.width).toBe('14px');
  });
});

describe('a base map that cannot be had', () => {
  const views: [string, () => React.ReactElement][] = [
    ['PlanPreview', () => <PlanPreview points={[]} bbox={null} centerLat={0} centerLon={0} onCenterChange={noop} />],
    ['FluxHeatmap', () => <FluxHeatmap points={[m(45, 9, 1)]} />],
    ['WayfindingMap', () => <WayfindingMap target={{ lat: 45, lon: 9, label: 'A1' }} position={null} />],
    ['LocationPicker', () => <LocationPicker longitude={0} latitude={0} onLocationChange={noop} elevationLabel="Elevation" locationBtnLabel="Here" />],
    ['AcquisitionMap', () => <AcquisitionMap lat={45.1} lon={9.2} />],
  ];

  it.each(views)('%s: a caption over the plain base says so, in the chosen language; a map made anew starts without it', async (_name, ui) => {
    const fake = fakeMapFactory();
    renderWithMaps(fake, ui());
    await mapsMade(fake);
    fake.loadStyle();
    expect(screen.queryByTestId('map-base-missing')).toBeNull();
    fake.baseMissing();
    fake.loadStyle();
    expect(screen.getByTestId('map-base-missing').textContent).toBe('Base map unavailable (offline?)');
    await act(async () => void (await i18n.changeLanguage('it')));
    try {
      expect(screen.getByTestId('map-base-missing').textContent).toBe('Mappa di base non disponibile (offline?)');
    } finally {
      await act(async () => void (await i18n.changeLanguage('en')));
    }
    fake.loseContext();
    await mapsMade(fake, 2);
    expect(screen.queryByTestId('map-base-missing')).toBeNull();
  });
});

describe('a theme change', () => {
  const plan = computeSurveyPoints('grid', 2, 2, 4, 25, 45, 9);
  const views: [string, () => React.ReactElement][] = [
    ['PlanPreview', () => <PlanPreview points={plan} bbox={computeBoundingBox(plan)} centerLat={45} centerLon={9} onCenterChange={noop} />],
    ['FluxHeatmap', () => <FluxHeatmap points={[m(45, 9, 1), m(45.001, 9.001, 2)]} />],
    ['WayfindingMap', () => <WayfindingMap target={{ lat: 45, lon: 9, label: 'A1' }} position={{ lat: 45.001, lon: 9 }} />],
    ['LocationPicker', () => <LocationPicker longitude={9} latitude={45} onLocationChange={noop} elevationLabel="Elevation" locationBtnLabel="Here" />],
    ['AcquisitionMap', () => <AcquisitionMap lat={45.1} lon={9.2} />],
  ];

  it.each(views)('%s: on the same map, everything it drew is still drawn', async (_name, ui) => {
    const fake = fakeMapFactory();
    renderWithMaps(fake, ui());
    await mapsMade(fake);
    fake.loadStyle();
    const shown = () => {
      const markers = fake.callsOf('addMarker').length - fake.callsOf('markerRemoved').length;
      return { data: Object.fromEntries(fake.last().data), markers };
    };
    await waitFor(() => expect(Object.keys(shown().data).length + shown().markers).toBeGreaterThan(0));
    const before = shown();
    act(() => useThemeEngine.getState().setSystemScheme('dark'));
    act(() => useThemeEngine.getState().setSystemScheme('light'));
    expect(shown()).toEqual(before);
    expect(fake.maps).toHaveLength(1);
  });
});
