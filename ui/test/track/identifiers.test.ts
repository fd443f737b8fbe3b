import { describe, expect, test } from 'vitest';
import { guidHex, planSeed, stableGuid, waypointSeed } from '@/lib/etrex/identifiers';

describe('stableGuid', () => {
  test.each([
    ['abc', '0be9471af9bf71839f080d5a65ae950e'],
    ['', 'c59d1c81'.repeat(4)],
    ['sluice:plan:c-1', '744ee3151ff02c33726e84b269fb504c'],
    ['sluice:plan:c-1:A1:45.1,7.2', '01d0179db9d4ca4365b3e54ce54a98b0'],
    ['点', '34da89bcab75b755de851d5981d92865'],
  ])('%j', (text, hex) => {
    expect(guidHex(stableGuid(text))).toBe(hex);
  });

  test('seeds: the campaign id, not its name; a last digit of latitude changes the waypoint', () => {
    expect(planSeed('c-1')).toBe('sluice:plan:c-1');
    expect(waypointSeed('c-1', 'A1', 45.1, 7.2)).toBe('sluice:plan:c-1:A1:45.1,7.2');
    const a = guidHex(stableGuid(waypointSeed('c-1', 'A1', 45.12345, 7.2)));
    const b = guidHex(stableGuid(waypointSeed('c-1', 'A1', 45.12346, 7.2)));
    expect(a).not.toBe(b);
  });
});
