import { useEffect, useState } from 'react';

const wholeSecondsSince = (startMonoMs: number) => Math.max(0, Math.floor((performance.now() - startMonoMs) / 1000));

/**
 * Whole seconds since `startMonoMs` (a `performance.now()` reading: a duration is measured on the monotonic
 * clock, which a time sync never sets back), counted up once a second while `running`; the count stands still
 * otherwise.
 */
export function useElapsedSeconds(running: boolean, startMonoMs: number): number {
  const [seconds, setSeconds] = useState(() => wholeSecondsSince(startMonoMs));
  useEffect(() => {
    if (!running) return;
    setSeconds(wholeSecondsSince(startMonoMs));
    const timer = setInterval(() => setSeconds((s) => s + 1), 1000);
    return () => clearInterval(timer);
  }, [running, startMonoMs]);
  return seconds;
}
