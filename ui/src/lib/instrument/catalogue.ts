// What the instrument's stream ids stand for: names and units by id, unit codes, kinds and text entities.
import { getMolarMass } from '../flux/molarMass';
import type { SensorKind } from '../store/types';

interface CatalogueEntry {
  name: string;
  unit: string;
}

const GAS_BANK = ['CO', 'Cl₂', 'CO₂ GLA', 'H₂S', 'HCl', 'HCN', 'HF', 'NH₃', 'NO₂', 'O₂', 'O₃', 'SO₂', 'HBr', 'Br₂', 'F₂', 'PH₃'];

function buildCatalogue(): Map<string, CatalogueEntry> {
  const entries: [string, string, string][] = [
    ['53a1', 'Flow', 'L/min'],
    ['53a2', 'Supply Voltage', 'V'],
    ['53a4', 'CO₂ GSS', 'ppm'],
    ['53a5', 'Wind Dir.', '°'],
    ['53a6', 'Wind Speed', 'm/s'],
    ['53a7', 'Air Pressure', 'hPa'],
    ['53a8', 'Air RH', '%'],
    ['53a9', 'Air Temp.', '°C'],
    ['53aa', 'CO₂ Licor', 'ppm'],
    ['53ab', 'H₂O', 'ppm'],
    ['53ac', 'Licor Temp.', '°C'],
    ['53ad', 'Licor Pressure', 'kPa'],
    ['53ae', 'CO₂ Vaisala', 'ppm'],
    ['53af', 'CH₄', 'ppm'],
    ['53b0', 'AC Pressure', 'hPa'],
    ['53b1', 'AC Temp.', '°C'],
    ['53b2', 'AC Humidity', '%'],
    ['53c0', 'Soil Temp.', '°C'],
    ['53c1', 'Soil WC', '%'],
    ['53c2', 'Rain', 'mm'],
    ['53cf', 'Gas', 'ppm'],
    ['53f0', 'CO₂', 'ppm'],
    ['53f1', 'VOC', 'ppm'],
  ];
  const map = new Map(entries.map(([id, name, unit]) => [id, { name, unit }]));
  GAS_BANK.forEach((name, i) => {
    map.set(`53d${i.toString(16)}`, { name, unit: 'ppm' });
    map.set(`53e${i.toString(16)}`, { name: i === 2 ? 'H₂' : name, unit: 'ppm' });
  });
  return map;
}

const CATALOGUE = buildCatalogue();

/** The catalogue's entry for a stream id; 53a3 and unknown ids have none. */
export function catalogueEntry(id: string): CatalogueEntry | null {
  return CATALOGUE.get(id) ?? null;
}

const UNIT_CODES: Readonly<Record<string, string>> = {
  V: 'V',
  M: 'm',
  PPM: 'ppm',
  PPB: 'ppb',
  '%VOL': '%vol',
  DEG: '°',
  DEGN: '°N',
  M_S: 'm/s',
  HPA: 'hPa',
  PERCENT: '%',
  DEGC: '°C',
  MM_H: 'mm/h',
};

/** A unit code as the instrument writes it, as shown; any other text is kept as it is. */
export function resolveUnit(unit: string): string {
  return Object.hasOwn(UNIT_CODES, unit) ? UNIT_CODES[unit] : unit;
}

const NAMED_ENTITIES: Readonly<Record<string, string>> = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'" };

function codePoint(n: number, original: string): string {
  return Number.isSafeInteger(n) && n >= 0 && n <= 0x10ffff ? String.fromCodePoint(n) : original;
}

/** Numeric character references first, then the five named ones, each in a single pass. */
export function decodeEntities(text: string): string {
  return text
    .replace(/&#(\d+);/g, (all, digits: string) => codePoint(Number(digits), all))
    .replace(/&#x([0-9a-fA-F]+);/g, (all, hex: string) => codePoint(parseInt(hex, 16), all))
    .replace(/&(amp|lt|gt|quot|apos);/g, (_all, name: string) => NAMED_ENTITIES[name]);
}

/** The 16-bit id of a base-UUID text: characters 4 to 7, lower-cased. */
export function shortUuid(uuid: string): string {
  return uuid.slice(4, 8).toLowerCase();
}

/** A kind code of a description; any other code or none falls back on whether the gas has a molar mass. */
export function kindFromCode(id: string, code: number | null): SensorKind {
  if (code === 1) return 'flux';
  if (code === 2) return 'rec';
  if (code === 0) return 'sng';
  return getMolarMass(id) !== null ? 'flux' : 'rec';
}

/** A decimal integer field; anything unreadable is missing. */
export function parseKindCode(field: string | undefined): number | null {
  const t = (field ?? '').trim();
  return /^[+-]?\d+$/.test(t) ? Number(t) : null;
}
