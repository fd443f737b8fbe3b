// The live chart's costs for a 30-minute acquisition at 1 Hz with 8 streams: building the chart option, and one
// throttled redraw (the store change, the throttle's read, the chart data and option, the option set on a chart).
import { bench, describe } from 'vitest';
import { init, use } from 'echarts/core';
import { SVGRenderer } from 'echarts/renderers';
import { useStore, type Sensor } from '@/lib/store';
import {
  applyChartOption,
  buildMultiChartData,
  buildMultiOption,
  buildSoloChartData,
  buildSoloOption,
  type ChartInstance,
} from '@/screens/charts';
import { buildLiveRows, createThrottle } from '@/screens/live';
import { getMolarMass, sensorColor } from '@/lib/flux';

// The application draws on a canvas; without one here, the chart draws to SVG in memory.
use([SVGRenderer]);

const IDS = ['53aa', '53ae', '53a4', '53af', '53b0', '53b1', '53b2', '53a1'];
const SECONDS = 30 * 60;
const colors = { axisText: '#5f5a4f', grid: 'rgba(0, 0, 0, 0.06)' };

const sensors: Sensor[] = IDS.map((id) => ({
  id,
  name: id,
  unit: 'ppm',
  value: null,
  status: 'ok',
  trend: null,
  desc: '',
  kind: getMolarMass(id) !== null ? 'flux' : 'rec',
}));

function fill() {
  useStore.setState(useStore.getInitialState(), true);
  const s = useStore.getState();
  s.setSensors(sensors);
  let x = 12345;
  for (let t = 0; t < SECONDS; t++) {
    x = (x * 1664525 + 1013904223) >>> 0;
    const noise = x / 2 ** 32 - 0.5;
    s.appendSensorPoints(Object.fromEntries(IDS.map((id, i) => [id, 400 + i * 10 + t * 0.05 + noise])), t);
  }
}
fill();

const streams = IDS.map((id) => ({ id, color: sensorColor(id, '#6e3759'), isFlux: getMolarMass(id) !== null }));
const integ = { '53aa': { start: 300, end: 1500 } };

function soloOption() {
  const series = useStore.getState().acquisitionSeries;
  const pts = buildSoloChartData(series['53aa'], 'full', true, 300, 1500);
  return buildSoloOption(pts, '#e07bc0', true, colors, 300, 1500);
}
function multiOption() {
  const series = useStore.getState().acquisitionSeries;
  return buildMultiOption(buildMultiChartData(series, IDS, 'full', integ), streams, colors);
}

describe('live chart, 30 min at 1 Hz, 8 streams', () => {
  bench('chart option, solo view', () => {
    soloOption();
  });
  bench('chart option, multi view of all 8 streams', () => {
    multiOption();
  });

  let chart: ChartInstance | null = null;
  let shape: string | null = null;
  let t = SECONDS;
  bench(
    'one throttled redraw (multi view; store change, read, data, option, chart update and draw)',
    () => {
      const c = chart!;
      // The throttle's period has passed: the change reads at once.
      const throttle = createThrottle(0, () => {
        const s = useStore.getState();
        shape = applyChartOption(c, multiOption(), shape);
        buildLiveRows(s.sensors, s.acquisitionSeries, s.chamberHc, 'mol/m²/d');
      });
      useStore.getState().appendSensorPoints(Object.fromEntries(IDS.map((id) => [id, 400 + t * 0.05])), t++);
      throttle.notify();
      c.renderToSVGString();
    },
    {
      setup: () => {
        fill();
        t = SECONDS;
        chart = init(null, null, { renderer: 'svg', ssr: true, width: 900, height: 420 });
        shape = applyChartOption(chart, multiOption(), null);
      },
      teardown: () => {
        chart?.dispose();
        chart = null;
      },
    },
  );
});
