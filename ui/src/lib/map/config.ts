// The two outside map services are settings of the build (README: "Map services"); the paths below them are
// fixed. A build for another service sets VITE_MAP_STYLE_HOST and VITE_MAP_IMAGERY_HOST.
const env = (import.meta as { env?: Record<string, string | undefined> }).env ?? {};

/** The vector-style service: its styles are at "/styles/<name>". */
export const MAP_STYLE_HOST = env.VITE_MAP_STYLE_HOST || 'https://tiles.openfreemap.org';
/** The satellite-imagery tile service. */
export const MAP_IMAGERY_HOST = env.VITE_MAP_IMAGERY_HOST || 'https://server.arcgisonline.com';

/** A style that has not loaded by then gives way to the built-in plain one, so that the overlays are drawn. */
export const STYLE_LOAD_TIMEOUT_MS = 8000;
