// Waits of the device tests on fake time.
import { advance } from '../instrument/rig';

/** Moves the fake time on in steps of `stepMs` until `p` settles, at most `limitMs`; answers what it settled to. */
export async function finish<T>(p: Promise<T>, limitMs = 60_000, stepMs = 10): Promise<T> {
  let settled = false;
  const watched = p.finally(() => (settled = true));
  watched.catch(() => undefined);
  for (let t = 0; t < limitMs && !settled; t += stepMs) await advance(stepMs);
  return watched;
}
