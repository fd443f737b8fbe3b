// The object the desktop host's page bridge defines on the window before any page script runs.
// The host injects it at document start; tests in a plain browser may inject the same shape.
export interface HostEvent<T = unknown> {
  event: string;
  payload: T;
}

export type UnlistenFn = () => void;

export interface HostInternals {
  /** Calls a host command; resolves with its JSON result or rejects with its error text. */
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  /** Registers a listener for one event name; resolves with the function that removes it. */
  listen<T = unknown>(event: string, handler: (event: HostEvent<T>) => void): Promise<UnlistenFn>;
}

export const HOST_INTERNALS_KEY = '__SLUICE_INTERNALS__';

declare global {
  interface Window {
    __SLUICE_INTERNALS__?: HostInternals;
  }
}
