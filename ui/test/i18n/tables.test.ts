import { describe, expect, it as test } from 'vitest';
import { en, it } from '@/i18n';
import { KEY_LIST } from './keyList';

type Table = { [key: string]: string | Table };

/** Every dotted key of a table with its text. */
function flatten(table: Table, prefix = ''): Map<string, string> {
  const out = new Map<string, string>();
  for (const [name, value] of Object.entries(table)) {
    const key = prefix ? `${prefix}.${name}` : name;
    if (typeof value === 'string') out.set(key, value);
    else for (const [k, v] of flatten(value, key)) out.set(k, v);
  }
  return out;
}

const placeholders = (text: string) => [...text.matchAll(/\{\{\s*(\w+)\s*\}\}/g)].map((m) => m[1]).sort();

const PLACEHOLDER_NAMES = new Set([
  'count', 'name', 'version', 'value', 'time', 'label', 'error', 'total', 'skipped', 'served', 'pct', 'matched',
  'index', 'id', 'day', 'size',
]);

/**
 * Keys beyond the screens' list: the archive's read-failure banner, its loading and listing-failure states, its
 * refusals of a selection too large for one backup file or holding a record a backup cannot carry back, its import
 * failures that are not the file's (memory, storage), and the save dialog's "not stored" message and loading
 * state; the map box without WebGL, the caption of a map whose base map is missing and the plan size limit of the
 * campaign screens; the Device screen's refusal of start parameters that do not fit the start record; a chamber
 * connected as the instrument.
 */
const EXTRA_KEYS = [
  'archive.readFailed',
  'archive.loading',
  'archive.listFailed',
  'archive.retry',
  'archive.exportTooLarge',
  'archive.exportAcquisitionUncarried',
  'archive.exportCampaignUncarried',
  'archive.importOutOfMemory',
  'archive.importNotStored',
  'live.saveModal.notStored',
  'live.saveModal.loading',
  'campaigns.mapUnavailable',
  'campaigns.mapBaseMissing',
  'campaigns.planTooLarge',
  'campaignNew.tooManyPoints',
  'device.acquisition.invalidParams',
  'connect.chamberNotInstrument',
];

const enFlat = flatten(en as unknown as Table);
const itFlat = flatten(it as unknown as Table);

describe('string tables', () => {
  test('hold exactly the listed keys in 17 groups, plus the extra ones', () => {
    const listed = Object.entries(KEY_LIST).flatMap(([group, names]) => names.map((n) => `${group}.${n}`));
    expect(Object.keys(KEY_LIST)).toHaveLength(17);
    expect(listed).toHaveLength(711);
    expect([...enFlat.keys()].sort()).toEqual([...listed, ...EXTRA_KEYS].sort());
    expect(Object.keys(en)).toEqual(Object.keys(KEY_LIST));
  });

  test('have the same keys in English and Italian', () => {
    const onlyEn = [...enFlat.keys()].filter((k) => !itFlat.has(k));
    const onlyIt = [...itFlat.keys()].filter((k) => !enFlat.has(k));
    expect({ onlyEn, onlyIt }).toEqual({ onlyEn: [], onlyIt: [] });
  });

  test('have the same placeholders per key, all of the known names', () => {
    const mismatched = [...enFlat].filter(([key, text]) => placeholders(text).join() !== placeholders(itFlat.get(key) ?? '').join());
    expect(mismatched.map(([k]) => k)).toEqual([]);
    const unknown = [...enFlat.values(), ...itFlat.values()].flatMap(placeholders).filter((p) => !PLACEHOLDER_NAMES.has(p));
    expect(unknown).toEqual([]);
  });

  test('have no empty or untrimmed text', () => {
    for (const [key, text] of [...enFlat, ...itFlat]) {
      expect(text.trim(), key).not.toBe('');
      expect(text, key).toBe(text.trim());
    }
  });

  test('carry the shared soil-temperature texts in both languages as given', () => {
    expect(enFlat.get('soilTemp.chamberMeanNone')).toBe('No chamber reading — flux uses the default {{value}} °C');
    expect(itFlat.get('soilTemp.chamberMeanNone')).toBe(
      'Nessuna lettura in camera — il flusso usa il valore predefinito di {{value}} °C',
    );
    expect(itFlat.get('soilTemp.streamName')).toBe('Temp. suolo (esterna)');
  });
});

describe('keys built at run time', () => {
  const built: Array<[string, string[]]> = [
    [
      'device.sensorMode.',
      ['unknown', 'paused', 'warmUp', 'startCleaning', 'acquiring', 'endCleaning', 'dataWrite', 'initPump', 'calibrateGSS', 'stopPump', 'startAcquisition', 'liveData'],
    ],
    ['campaigns.status.', ['active', 'completed', 'draft', 'paused']],
    ['campaigns.layers.', ['points', 'idw', 'kriging', 'contour']],
    ['deviceConfig.tabs.', ['mode', 'timing', 'calc', 'network', 'sensors', 'password']],
    ['deviceMaintenance.tabs.', ['chamber', 'system', 'firmware', 'advanced', 'calibration']],
    ['campaignNew.patterns.', ['grid', 'gridDesc', 'transect', 'transectDesc', 'radial', 'radialDesc', 'random', 'randomDesc', 'free', 'freeDesc']],
    ['campaignNew.estimate.hints.', ['grid', 'transect', 'radial', 'random', 'free']],
    ['live.', ['solo', 'multi', 'gases', 'all', 'clear']],
    ['deviceMaintenance.firmware.vexelTypes.', ['meteo', 'chamberFixed', 'chamberAir', 'soil', 'acCh', 'air', 'multigas']],
    [
      'deviceMaintenance.vexelConfig.fields.',
      ['pt100CalibA', 'pt100CalibB', 'linakTimeout', 'linakSwitchless', 'alphaSenseH2SA', 'alphaSenseH2SB', 'alphaSenseSO2A', 'alphaSenseSO2B'],
    ],
  ];
  test.each(built)('%s + every value exists in both tables', (prefix, values) => {
    for (const v of values) {
      expect(enFlat.has(prefix + v), prefix + v).toBe(true);
      expect(itFlat.has(prefix + v), prefix + v).toBe(true);
    }
  });
});
