// A finished acquisition as the store holds it when the save dialog opens.
import type { Sensor } from '@/lib/store';
import type { RecordSource } from '@/screens/save';
import type { Sample } from '@/lib/types';

export const START_MS = Date.UTC(2025, 3, 14, 9, 30, 0);

export const sensor = (id: string, kind: Sensor['kind'], over: Partial<Sensor> = {}): Sensor => ({
  id,
  name: `S-${id}`,
  unit: 'ppm',
  value: null,
  status: 'ready',
  trend: null,
  desc: '',
  kind,
  ...over,
});

/** v = intercept + slope × t at t = 0, 1, … */
export const ramp = (n: number, slope: number, intercept = 400): Sample[] =>
  Array.from({ length: n }, (_, t) => ({ t, v: intercept + slope * t }));

export function source(over: Partial<RecordSource> = {}): RecordSource {
  return {
    saveModalSite: '  Solfatara ',
    saveModalPt: ' P7 ',
    saveModalNote: ' windy ',
    saveModalCampaignId: '',
    saveModalSoilTemp: '',
    acquireStartMs: START_MS + 4000,
    acquisitionStartMs: START_MS,
    acquisitionSeries: {
      '53aa': ramp(10, 2),
      '53a1': ramp(10, 0, 800),
      '53b1': [
        { t: 0, v: 21 },
        { t: 1, v: 22 },
      ],
      '53b0': [
        { t: 0, v: 1012.5 },
        { t: 1, v: 1012.7 },
      ],
    },
    gpsPoints: [],
    instrument: null,
    chamberHc: 0.1,
    sensors: [
      sensor('53aa', 'flux', { name: 'CO2' }),
      sensor('53a1', 'sng', { name: 'Flow', unit: 'ml/min', hidden: true }),
      sensor('53b1', 'rec', { name: 'AC temperature', unit: '°C' }),
      sensor('53b0', 'rec', { name: 'AC pressure', unit: 'hPa' }),
    ],
    chartIntegByStream: {},
    ...over,
  };
}

export const TEXTS = { refSuffix: '(chamber ref.)', streamName: 'Soil Temp. (external)' };
