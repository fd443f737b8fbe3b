import { describe, expect, it } from 'vitest';
import {
  changeIdAckSupported,
  cuveloFwUpdateSupported,
  deviceIdActionSupported,
  managementAckSupported,
  versionGte,
} from '@/lib/gates/firmware';
import { deviceGuardRedirect } from '@/lib/gates/routeGuard';

describe('versionGte', () => {
  it.each([
    ['0.7.3', [0, 7, 3], true],
    ['0.7.2', [0, 7, 3], false],
    ['0.10.0', [0, 9, 0], true],
    ['1.0.0', [0, 9, 9], true],
    ['0.9.10', [0, 10, 0], false],
    ['1.0', [0, 7, 3], false],
    ['0.7.x', [0, 7, 0], false],
    ['0..3', [0, 0, 0], false],
    ['1.x.0', [0, 0, 0], false],
    ['0.8.0.5', [0, 8, 0], true],
    [' 0.8.0 ', [0, 8, 0], true],
    ['0.8.-1', [0, 0, 0], false],
    ['0.8.1e1', [0, 0, 0], false],
    ['', [0, 0, 0], false],
  ] as const)('%j >= %j is %s', (version, [a, b, c], expected) => {
    expect(versionGte(version, a, b, c)).toBe(expected);
  });

  it('names its gates at their thresholds', () => {
    const gates = [
      [managementAckSupported, '0.7.3', '0.7.2'],
      [changeIdAckSupported, '0.7.5', '0.7.4'],
      [deviceIdActionSupported, '0.8.0', '0.7.9'],
      [cuveloFwUpdateSupported, '0.9.0', '0.8.99'],
    ] as const;
    for (const [gate, open, closed] of gates) {
      expect(gate(open)).toBe(true);
      expect(gate(closed)).toBe(false);
    }
  });
});

describe('deviceGuardRedirect', () => {
  it.each([
    ['/', true, false, '/device'],
    ['/', true, true, '/device'],
    ['/live', true, false, null],
    ['/device', true, false, null],
    ['/archive', true, false, null],
    ['/', false, false, null],
    ['/device', false, false, '/'],
    ['/device', false, true, '/'],
    ['/live', false, false, '/'],
    ['/live', false, true, null],
    ['/settings', false, false, null],
    ['/campaign/7', false, true, null],
  ] as const)('%s connected=%s unsaved=%s → %s', (path, connected, unsaved, expected) => {
    expect(deviceGuardRedirect(path, connected, unsaved)).toBe(expected);
  });
});
