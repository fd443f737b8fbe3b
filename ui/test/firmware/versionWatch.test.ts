// The watch for a new version after an unacknowledged install: its bound is a duration, so a clock set back or
// forward by a time sync neither stretches nor cuts it.
import { afterEach, expect, it, vi } from 'vitest';
import { CONFIRM_LIMIT_MS, versionWatch } from '@/lib/firmware/update';

afterEach(() => vi.useRealTimers());

const HOUR = 3_600_000;

it.each([
  ['set back an hour', -HOUR],
  ['set forward an hour', HOUR],
])('a board that never shows its new version is given up after the bound, the clock %s meanwhile', async (_what, jump) => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date', 'performance'] });
  const asked = vi.fn(async () => '0.6.0');
  let outcome: boolean | 'pending' = 'pending';
  void versionWatch('0.6.0', asked)().then((ok) => (outcome = ok));
  await vi.advanceTimersByTimeAsync(CONFIRM_LIMIT_MS / 2);
  vi.setSystemTime(Date.now() + jump);
  await vi.advanceTimersByTimeAsync(CONFIRM_LIMIT_MS / 2 - 2_500);
  expect(outcome).toBe('pending');
  await vi.advanceTimersByTimeAsync(5_000);
  expect(outcome).toBe(false);
  // Asked every 2000 ms all along, neither more often nor less.
  expect(asked.mock.calls.length).toBeGreaterThanOrEqual(CONFIRM_LIMIT_MS / 2000 - 1);
  expect(asked.mock.calls.length).toBeLessThanOrEqual(CONFIRM_LIMIT_MS / 2000 + 1);
});
