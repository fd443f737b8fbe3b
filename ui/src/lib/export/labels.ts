/** The column and sheet labels of the spreadsheets, in the operator's language. */
export interface XlsxLabels {
  dateTime: string;
  value: string;
  milliseconds: string;
  flux: string;
  acPressure: string;
  acTemperature: string;
  acRh: string;
  site: string;
  samplingPoint: string;
  note: string;
  utmZone: string;
  projection: string;
  east: string;
  north: string;
  info: string;
  avg: string;
  slope: string;
  intercept: string;
  summary: string;
  hc: string;
}

const LABEL_KEYS: ReadonlyArray<keyof XlsxLabels> = [
  'dateTime',
  'value',
  'milliseconds',
  'flux',
  'acPressure',
  'acTemperature',
  'acRh',
  'site',
  'samplingPoint',
  'note',
  'utmZone',
  'projection',
  'east',
  'north',
  'info',
  'avg',
  'slope',
  'intercept',
  'summary',
  'hc',
];

/** The labels record from the string tables: each label is the text of "export." + its key. */
export function xlsxLabels(t: (key: string) => string): XlsxLabels {
  return Object.fromEntries(LABEL_KEYS.map((k) => [k, t(`export.${k}`)])) as unknown as XlsxLabels;
}
