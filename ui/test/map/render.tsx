import { render, waitFor } from '@testing-library/react';
import type { ReactElement } from 'react';
import { I18nextProvider } from 'react-i18next';
import { expect } from 'vitest';
import { i18n } from '@/i18n';
import { MapFactoryContext } from '@/lib/map';
import type { FakeMapFactory } from '../support/fakeMap';

export function renderWithMaps(fake: FakeMapFactory, ui: ReactElement) {
  const wrap = (el: ReactElement) => (
    <I18nextProvider i18n={i18n}>
      <MapFactoryContext.Provider value={fake.factory}>{el}</MapFactoryContext.Provider>
    </I18nextProvider>
  );
  const view = render(wrap(ui));
  return { ...view, rerender: (el: ReactElement) => view.rerender(wrap(el)) };
}

/** Waits until `count` maps were made. */
export async function mapsMade(fake: FakeMapFactory, count = 1) {
  await waitFor(() => expect(fake.maps).toHaveLength(count));
}

/** A position service answering every request with `answer` (a position, or an error code). */
export function stubGeolocation(answer: () => { lat: number; lon: number; alt?: number | null } | number) {
  const watchers = new Map<number, (p: GeolocationPosition) => void>();
  let nextId = 1;
  const asPosition = (p: { lat: number; lon: number; alt?: number | null }) =>
    ({ coords: { latitude: p.lat, longitude: p.lon, altitude: p.alt ?? null }, timestamp: Date.now() }) as GeolocationPosition;
  const respond = (ok: PositionCallback, fail?: PositionErrorCallback | null) => {
    const a = answer();
    if (typeof a === 'number') fail?.({ code: a, PERMISSION_DENIED: 1, POSITION_UNAVAILABLE: 2, TIMEOUT: 3, message: '' } as GeolocationPositionError);
    else ok(asPosition(a));
  };
  const pending: (() => void)[] = [];
  const geo = {
    getCurrentPosition: (ok: PositionCallback, fail?: PositionErrorCallback | null) => void pending.push(() => respond(ok, fail)),
    watchPosition: (ok: PositionCallback) => {
      const id = nextId++;
      watchers.set(id, ok);
      return id;
    },
    clearWatch: (id: number) => void watchers.delete(id),
  };
  Object.defineProperty(navigator, 'geolocation', { value: geo, configurable: true });
  return {
    /** answers the requests waiting so far */
    answerPending: () => pending.splice(0).forEach((f) => f()),
    pendingCount: () => pending.length,
    /** a watch update to every watcher */
    move: (p: { lat: number; lon: number }) => [...watchers.values()].forEach((w) => w(asPosition(p))),
    watching: () => watchers.size,
    remove: () => Object.defineProperty(navigator, 'geolocation', { value: undefined, configurable: true }),
  };
}
