import type { StreamId } from '@/lib/types';

/** The parameter name each known stream carries in exported spreadsheets. */
const EXPORT_IDS: Readonly<Record<StreamId, string>> = {
  '53a1': 'TARN-FLOW-B',
  '53a2': 'Tensione Alimentazione',
  '53a3': 'Tensione Batteria RTC',
  '53a4': 'CO2-HIFS',
  '53a5': 'Wind. Direction',
  '53a6': 'Wind Speed',
  '53a7': 'BarPressure',
  '53a8': 'Air RH',
  '53a9': 'Air Temperature',
  '53aa': 'CO2',
  '53ab': 'H20',
  '53ac': 'LICOR-temperature',
  '53ad': 'LICOR-pressure',
  '53ae': 'CO2',
  '53af': 'CH4',
  '53b0': 'AC-Pressure',
  '53b1': 'AC-Temperature',
  '53b2': 'AC-RH',
  '53c0': 'Soil Temperature',
  '53c1': 'Soil W.C.',
  '53c2': 'Rain',
};

/** A stream id without an entry is its own export id. */
export function exportIdOf(id: StreamId): string {
  return Object.hasOwn(EXPORT_IDS, id) ? EXPORT_IDS[id] : id;
}

/** The chamber's pressure, temperature and relative humidity streams. */
export const CHAMBER_PRESSURE_ID: StreamId = '53b0';
export const CHAMBER_TEMPERATURE_ID: StreamId = '53b1';
export const CHAMBER_RH_ID: StreamId = '53b2';
