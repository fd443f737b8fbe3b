import { useEffect, useState } from 'react';

/**
 * Whole seconds since `startMs`, counted up once a second while `running`; the count stands still otherwise.
 */
export function useElapsedSeconds(running: boolean, startMs: number): number {
  const [seconds, setSeconds] = useState(() => Math.max(0, Math.floor((Date.now() - startMs) / 1000)));
  useEffect(() => {
    if (!running) return;
    setSeconds(Math.max(0, Math.floor((Date.now() - startMs) / 1000)));
    const timer = setInterval(() => setSeconds((s) => s + 1), 1000);
    return () => clearInterval(timer);
  }, [running, startMs]);
  return seconds;
}
