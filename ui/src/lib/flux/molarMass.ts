import type { StreamId } from './types';

const CO2 = 44.01;
const CH4 = 16.04;
const H2S = 34.08;
const SO2 = 64.07;

/** Molar masses in g/mol by stream id; a stream without an entry has no molar mass. */
export const MOLAR_MASS: Readonly<Record<StreamId, number>> = {
  '53a4': CO2,
  '53aa': CO2,
  '53ae': CO2,
  '53d2': CO2,
  '53f0': CO2,
  '53af': CH4,
  '53d3': H2S,
  '53e3': H2S,
  '53db': SO2,
  '53eb': SO2,
};

export function getMolarMass(id: StreamId): number | null {
  return Object.hasOwn(MOLAR_MASS, id) ? MOLAR_MASS[id] : null;
}
