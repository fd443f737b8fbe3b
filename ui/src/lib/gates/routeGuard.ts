// Keeps the operator away from screens that need a connected instrument.

export const DEVICE_REQUIRED_ROUTES = ['/live', '/device'] as const;

/** The path to go to instead of `path`, or null to stay. */
export function deviceGuardRedirect(path: string, connected: boolean, unsaved: boolean): string | null {
  if (connected) return path === '/' ? '/device' : null;
  if (path === '/device') return '/';
  // The Live screen stays reachable while its acquisition can still be seen and saved.
  if (path === '/live' && !unsaved) return '/';
  return null;
}
