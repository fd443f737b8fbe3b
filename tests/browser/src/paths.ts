// Where things are: the repository (SLUICE_TOP, else two folders up from here), the built interface, the
// results folder and Debian's Chromium.
import { existsSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));

export const top = resolve(process.env.SLUICE_TOP ?? join(here, '..', '..', '..'));
export const distDir = join(top, 'ui', 'dist');
export const resultsDir = resolve(process.env.SLUICE_RESULTS ?? join(top, 'build', 'results'));
export const screenshotDir = join(resultsDir, 'screenshots');
export const chromiumPath = process.env.SLUICE_CHROMIUM ?? '/usr/bin/chromium';

export function requireBuiltUi(): void {
  if (!existsSync(join(distDir, 'index.html'))) {
    throw new Error(`no built interface at ${distDir}: run \`cd ui && npm run build\` first`);
  }
}
