// File routes: every file under ./routes is a screen, "_layout" wraps them all, "[id]" is a path parameter.
import type { ComponentType } from 'react';
import { createBrowserRouter, Navigate, type RouteObject } from 'react-router';

export interface RouteModule {
  default: ComponentType;
}

const ROUTES_DIR = './routes/';
const LAYOUT = '_layout';

/** "./routes/campaign/[id].tsx" → "/campaign/:id", "./routes/index.tsx" → "/"; null for the layout. */
export function routePathOf(file: string): string | null {
  const stem = file.slice(file.indexOf(ROUTES_DIR) + ROUTES_DIR.length).replace(/\.tsx$/, '');
  const segments = stem.split('/');
  if (segments[segments.length - 1] === LAYOUT) return null;
  if (segments[segments.length - 1] === 'index') segments.pop();
  return '/' + segments.map((s) => s.replace(/^\[(\w+)\]$/, ':$1')).join('/');
}

/** The route table under the root layout; an unknown path goes to the start screen. */
export function buildRoutes(modules: Record<string, RouteModule>): RouteObject[] {
  let Layout: ComponentType | null = null;
  const screens: RouteObject[] = [];
  for (const [file, module] of Object.entries(modules)) {
    const path = routePathOf(file);
    if (path === null) {
      if (file.endsWith(`${ROUTES_DIR}${LAYOUT}.tsx`)) Layout = module.default;
      continue;
    }
    screens.push(path === '/' ? { index: true, Component: module.default } : { path, Component: module.default });
  }
  // Fixed paths before parameters, so a route table reads the same whatever order the files were found in.
  screens.sort((a, b) => String(a.path ?? '').localeCompare(String(b.path ?? '')));
  screens.push({ path: '*', element: <Navigate to="/" replace /> });
  return [{ path: '/', Component: Layout, children: screens }];
}

export const routeModules = import.meta.glob<RouteModule>('./routes/**/*.tsx', { eager: true });

export function createAppRouter() {
  return createBrowserRouter(buildRoutes(routeModules));
}
