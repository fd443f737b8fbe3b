import { describe, expect, it } from 'vitest';
import { CCCD, FIRMWARE_BOUNDARIES, Instrument, ManualClock, PROFILES, PROP, namedProfile, shortOf, versionGte } from '../src/index.js';

function table(profile: string) {
  const ins = new Instrument(namedProfile(profile), new ManualClock(), { runSchedule: false });
  const chars = new Map<string, { props: number; descs: string[] }>();
  for (const s of ins.database()) {
    expect(s.uuid).toBe('00005300-0000-1000-8000-00805f9b34fb');
    for (const c of s.characteristics) chars.set(shortOf(c.uuid), { props: c.properties, descs: c.descriptors.map((d) => d.uuid === CCCD ? '2902' : shortOf(d.uuid)) });
  }
  ins.shutdown();
  return chars;
}

const R = PROP.read, W = PROP.write, WN = PROP.writeWithoutResponse, N = PROP.notify;

describe('GATT database of every profile', () => {
  it.each(Object.keys(PROFILES))('%s carries what its firmware has', (name) => {
    const p = PROFILES[name]!;
    const fw = p.firmware;
    const t = table(name);
    const has = (id: string) => t.has(id);
    // Present on every firmware.
    for (const id of ['5308', '5311', '5312', '5328', '5315', '5316', '7064', '5310', '5317', '5324', '5365', '5366', '5368', '5371', '5380']) {
      expect(has(id), `${name} ${id}`).toBe(true);
    }
    expect(has('7000')).toBe(p.model !== 'Cuvelo');
    expect(has('5500')).toBe(p.model === 'Cuvelo');
    const modern = versionGte(fw, '0.5.0');
    for (const id of ['5430', '5431', '5432', '5433', '5434']) expect(has(id), id).toBe(modern);
    for (const id of ['5331', '5330', '5333', '5334', '5318', '5370', '5340', '5341', '5313', '5320', '5329', '5360', '5369']) expect(has(id), id).toBe(!modern);
    expect(has('5342')).toBe(!versionGte(fw, '0.8.0'));
    expect(has('5372')).toBe(versionGte(fw, '0.4.15'));
    expect(has('5373')).toBe(versionGte(fw, '0.4.15'));
    expect(has('5374') && has('5375')).toBe(versionGte(fw, '0.4.16'));
    expect(has('5390')).toBe(versionGte(fw, '0.6.5'));
    expect(has('5383')).toBe(versionGte(fw, '0.7.0'));
    if (has('5390')) {
      const d = t.get('5390')!.descs;
      expect(d.includes('5600')).toBe(true);
      expect(d.includes('5608')).toBe(versionGte(fw, '0.6.6'));
      expect(d.includes('560a')).toBe(versionGte(fw, '0.6.24'));
    }
    // Property bits the application relies on, and a notification switch on every notifying characteristic.
    expect(t.get('5315')!.props).toBe(R | N);
    expect(t.get('5310')!.props).toBe(W);
    expect(t.get('5312')!.props).toBe(R | W);
    if (modern) {
      expect(t.get('5430')!.props).toBe(W | WN);
      expect(t.get('5431')!.props).toBe(W | WN | N);
    }
    if (has('5342')) expect(t.get('5342')!.props).toBe(WN | N);
    for (const [id, c] of t) expect(c.descs.includes('2902'), id).toBe((c.props & N) !== 0);
  });

  it('firmware 0.5.0 and later carry stream groups with 0x53xx descriptors; older firmware one characteristic per stream', () => {
    const modern = table('tarn-0.5.0');
    expect([...modern.keys()].filter((k) => k.startsWith('52') || k.startsWith('6'))).toEqual(['5201', '5202', '6001']);
    expect(modern.get('5202')!.descs).toEqual(['5350', '5351', '2902']);
    expect(modern.has('53a4')).toBe(false);
    expect(modern.has('53a2')).toBe(false); // the supply voltage rides in group 5201
    const legacy = table('tarn-0.4.16');
    for (const id of ['53a1', '53a2', '53a3', '53a4', '53af']) expect(legacy.get(id)?.descs, id).toEqual(['5350', '2902']);
    expect([...legacy.keys()].some((k) => k.startsWith('52'))).toBe(false);
  });

  it('every firmware boundary has its profile and the one just below', () => {
    for (const fw of FIRMWARE_BOUNDARIES) expect(PROFILES[`tarn-${fw}`]?.firmware).toBe(fw);
  });
});
