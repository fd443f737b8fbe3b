// The interface's thin layer over the desktop host's command and event bridge.
import { HOST_INTERNALS_KEY, type HostEvent, type HostInternals, type UnlistenFn } from './internals';

/** True inside the desktop host: the host defines its internals object before any page script runs. */
export function isDesktopHost(): boolean {
  return typeof window !== 'undefined' && window[HOST_INTERNALS_KEY] != null;
}

let commandApi: Promise<HostInternals> | null = null;
let eventApi: Promise<HostInternals> | null = null;

// Each half of the bridge is looked up once, on first use; concurrent first callers share the one lookup.
function loadApi(): Promise<HostInternals> {
  return new Promise((resolve, reject) => {
    const internals = typeof window !== 'undefined' ? window[HOST_INTERNALS_KEY] : undefined;
    if (internals) resolve(internals);
    else reject(new Error('the desktop host bridge is not available'));
  });
}

/** Calls a host command with its named arguments; resolves with its result or rejects with its error text. */
export async function hostInvoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  commandApi ??= loadApi().catch((err) => {
    commandApi = null;
    throw err;
  });
  const api = await commandApi;
  return (await api.invoke(cmd, args)) as T;
}

/** Registers one listener for a host event; resolves with the function that removes it. */
export async function hostListen<T = unknown>(
  event: string,
  handler: (event: HostEvent<T>) => void,
): Promise<UnlistenFn> {
  eventApi ??= loadApi().catch((err) => {
    eventApi = null;
    throw err;
  });
  const api = await eventApi;
  return api.listen<T>(event, handler);
}
