// The configuration form: what it shows for a read configuration, and what a save sends.
import { describe, expect, it } from 'vitest';
import { configFromForm, formFromConfig, numberOr, passwordsMismatch } from '@/screens/deviceConfig/form';

const base = formFromConfig({ v: 1, v1: 10, kc: [1, 1, 1, 1] });

describe('reading into the form', () => {
  it.each([
    [[1.2, 0.8], ['1.2', '0.8', '1.2', '1.2']],
    [1.5, ['1.5', '1.5', '1.5', '1.5']],
    [undefined, ['1', '1', '1', '1']],
  ])('kc %j shows %j', (kc, shown) => expect(formFromConfig({ kc }).kc).toEqual(shown));

  it('absent keys take the form defaults; Hc depends on the mode', () => {
    const f = formFromConfig({});
    expect([f.mode, f.warmUp, f.cleaning, f.acquisition, f.interval, f.mfc, f.frequency, f.netMode, f.ip, f.backendPort]).toEqual(
      [0, '15', '10', '60', '120', '800', '1', 1, '0.0.0.0', '8080'],
    );
    expect([f.gssFilter, f.setGssZero, f.gssZero, f.lt]).toEqual(['64', true, '417', '20']);
    expect(f.hc).toBe('0.068421');
    expect(formFromConfig({ v: 1 }).hc).toBe('0.106082');
    expect(f.va[0]).toEqual({ e: false, n: '', i: '', u: '', t: 2, s1: 0, s2: 0, c: 0 });
  });
});

describe('saving from the form', () => {
  it.each([
    // field change, key, value saved
    [{ backendPort: '0' }, 'b1', 8080],
    [{ backendPort: 'abc' }, 'b1', 8080],
    [{ backendPort: ' 9000 ' }, 'b1', 9000],
    [{ hc: '' }, 'hc', 0.6],
    [{ lt: '0' }, 'lt', 20],
    [{ cleaning: '' }, 'v1', 0],
    [{ ip: '192.168.1' }, 'n1', 0],
    [{ ip: '192.168.1.20' }, 'n1', 0xc0a80114],
    [{ dataloggers: ['10.0.0.1', '', '192.168.1'] }, 'dls', [0x0a000001, 0]],
    [{ gssFilter: '0' }, 'gss', { f: 64, s: true, z: 417 }],
  ])('%j saves %s as %j', (patch, key, value) => {
    expect((configFromForm({ ...base, ...patch }, '0.9.0') as Record<string, unknown>)[key]).toEqual(value);
  });

  it.each([
    // firmware, kc saved from the fields 0, 1.5, 2, 3
    ['0.9.0', [1, 1.5, 2, 3]],
    ['0.4.15', [1, 1.5]],
    ['0.4.14', 1],
  ])('Kc on %s (a 0 field saves 1)', (fw, kc) => {
    expect(configFromForm({ ...base, kc: ['0', '1.5', '2', '3'] }, fw).kc).toEqual(kc);
  });

  it('a schedule none of the choices names goes out unchanged', () => {
    expect(configFromForm(formFromConfig({ v7: '1' }), '0.9.0').v7).toBe('1');
  });

  it('password keys only when given', () => {
    const none = configFromForm({ ...base, confirmPassword: 'x' }, '0.9.0');
    expect(none).not.toHaveProperty('np');
    expect(none).not.toHaveProperty('p');
    expect(none).not.toHaveProperty('rp');
    const all = configFromForm({ ...base, currentPassword: 'old', newPassword: 'new', removePassword: true }, '0.9.0');
    expect([all.p, all.np, all.rp]).toEqual(['old', 'new', true]);
  });

  it.each([
    ['abcd', 'abce', true],
    ['abcd', 'abcd', false],
    ['', 'anything', false],
  ])('new %j, confirmation %j: mismatch %s', (np, confirm, mismatch) => {
    expect(passwordsMismatch({ ...base, newPassword: np, confirmPassword: confirm })).toBe(mismatch);
  });

  it.each([
    ['', 7, 7],
    ['0', 7, 7],
    ['1e3', 7, 1000],
    ['12abc', 7, 7],
  ])('numberOr(%j, %d) = %d', (text, fallback, n) => expect(numberOr(text, fallback)).toBe(n));
});
