import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { createMemoryRouter, RouterProvider, useParams } from 'react-router';
import '@/i18n';
import * as db from '@/lib/db';
import { useStore } from '@/lib/store';
import type { Acquisition, Campaign } from '@/lib/types';
import { ReviewScreen, saveReviewChanges } from '@/screens/review';
import { acquisition, deferred, freshStorage } from '../db/helpers';

// The real repositories over an in-memory database; a test may hold back a read or fail a write.
vi.mock('@/lib/db', async (importOriginal) => {
  const real = await importOriginal<typeof import('@/lib/db')>();
  return { ...real, getAcquisition: vi.fn(real.getAcquisition), updateAcquisition: vi.fn(real.updateAcquisition) };
});
const realDb = await vi.importActual<typeof import('@/lib/db')>('@/lib/db');

const t = (key: string) => key;

const northSlope: Campaign = {
  id: 'c1',
  name: 'North slope',
  operator: '',
  site: 'Solfatara',
  notes: '',
  startDate: 0,
  endDate: null,
  status: 'active',
  params: { pattern: 'grid', rows: 2, cols: 2, pointCount: 4, spacing: 10, orientation: 0, minPerPoint: 5, centerLat: 0, centerLon: 0 },
  points: [],
};

function ReviewRoute() {
  return <ReviewScreen id={Number(useParams().id)} />;
}

function renderReview(id: number) {
  const router = createMemoryRouter([{ path: '/review/:id', element: <ReviewRoute /> }, { path: '/archive', element: <p>archive</p> }], {
    initialEntries: [`/review/${id}`],
  });
  render(<RouterProvider router={router} />);
  return router;
}

const rawRow = async (id: number) => (await db.getDb()).getFirstAsync('SELECT * FROM acquisitions WHERE id = ?', id);

async function seed(): Promise<Acquisition[]> {
  const a = await db.saveAcquisition(
    acquisition({
      site: 'Solfatara',
      samplingPoint: 'A1',
      dimensions: [
        { id: '53aa', name: 'CO2', unit: 'ppm', kind: 'flux' },
        { id: '53b1', name: 'Chamber T', unit: '°C', kind: 'rec' },
      ],
      data: { '53aa': Array.from({ length: 45 }, (_, i) => ({ t: i, v: 400 + i })), '53b1': [{ t: 0, v: 22 }, { t: 1, v: 24 }] },
      regressions: { '53aa': null },
      rangeStart: { '53aa': 12 },
      rangeEnd: { '53aa': null },
    }),
  );
  const b = await db.saveAcquisition(acquisition({ site: 'Pisciarelli', samplingPoint: 'B2', timestamp: Date.UTC(2025, 5, 2) }));
  const list = await Promise.all([a, b].map((id) => realDb.getAcquisition(id)));
  return list as Acquisition[];
}

beforeEach(() => {
  freshStorage();
  localStorage.clear();
  useStore.setState(useStore.getInitialState(), true);
  vi.mocked(db.getAcquisition).mockClear().mockImplementation(realDb.getAcquisition);
  vi.mocked(db.updateAcquisition).mockClear().mockImplementation(realDb.updateAcquisition);
});
afterEach(cleanup);

describe('loading', () => {
  it('shows "Loading…" until the record is read, then puts its saved ranges back as chart windows', async () => {
    const [a] = await seed();
    renderReview(a.id);
    expect(screen.getByText('Loading…')).toBeTruthy();
    expect(await screen.findByText('Solfatara · A1')).toBeTruthy();
    // A saved range with start 12 and no end opens at 12 with an open end.
    expect(useStore.getState().reviewChartIntegByStream).toEqual({ '53aa': { start: 12, end: null } });
    expect(screen.getByTestId('soil-hint').textContent).toBe('Chamber sensor mean: 23.0 °C');
  });

  it('says the record is not found for an id that matches none, or whose read fails', async () => {
    await seed();
    renderReview(999);
    expect(await screen.findByText('Acquisition not found')).toBeTruthy();
    cleanup();
    vi.mocked(db.getAcquisition).mockRejectedValueOnce(new Error('disk gone'));
    vi.spyOn(console, 'error').mockImplementationOnce(() => undefined);
    renderReview(1);
    expect(await screen.findByText('Acquisition not found')).toBeTruthy();
  });

  it('drops a late answer for the id left behind', async () => {
    const [a, b] = await seed();
    const holdA = deferred();
    vi.mocked(db.getAcquisition).mockImplementationOnce(async (id) => {
      await holdA.promise;
      return realDb.getAcquisition(id);
    });
    const router = renderReview(a.id);
    await act(() => router.navigate(`/review/${b.id}`, { replace: true }));
    expect(await screen.findByText('Pisciarelli · B2')).toBeTruthy();
    await act(async () => {
      holdA.resolve();
      await holdA.promise;
      await realDb.getAcquisition(a.id);
    });
    expect(useStore.getState().reviewAcquisition?.id).toBe(b.id);
    expect(screen.getByText('Pisciarelli · B2')).toBeTruthy();
  });
});

describe('pager', () => {
  it('walks the archive list, replacing the route, disabled at the ends', async () => {
    const [a, b] = await seed();
    useStore.getState().setArchiveAcquisitions([a, b]);
    const router = renderReview(a.id);
    await screen.findByText('Solfatara · A1');
    expect(screen.getByText('1 / 2')).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Previous' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: 'Next' }));
    expect(await screen.findByText('Pisciarelli · B2')).toBeTruthy();
    expect(router.state.location.pathname).toBe(`/review/${b.id}`);
    expect(router.state.historyAction).toBe('REPLACE');
    expect((screen.getByRole('button', { name: 'Next' }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('is absent for a record outside the list or a list of one', async () => {
    const [a, b] = await seed();
    useStore.getState().setArchiveAcquisitions([b]);
    renderReview(b.id);
    await screen.findByText('Pisciarelli · B2');
    expect(screen.queryByTestId('pager')).toBeNull();
    cleanup();
    renderReview(a.id);
    await screen.findByText('Solfatara · A1');
    expect(screen.queryByTestId('pager')).toBeNull();
  });
});

describe('saving', () => {
  it('writes the record under its own id and clears the changes', async () => {
    const [a, b] = await seed();
    const bBefore = await rawRow(b.id);
    renderReview(a.id);
    await screen.findByText('Solfatara · A1');
    act(() => useStore.getState().applyReviewSoilTemp(18.4, { refSuffix: '(chamber ref.)', streamName: 'Soil Temp. (external)' }));
    fireEvent.click(screen.getAllByRole('button', { name: 'Save' })[0]);
    await waitFor(() => expect(useStore.getState().reviewHasChanges).toBe(false));
    expect(useStore.getState().snackbar).toEqual({ message: 'Changes saved', kind: 'ok' });
    const saved = await realDb.getAcquisition(a.id);
    expect(saved?.acTemperatures).toEqual([18.4]);
    expect(saved?.dimensions.map((d) => d.name)).toEqual(['CO2', 'Chamber T (chamber ref.)', 'Soil Temp. (external)']);
    expect(await rawRow(b.id)).toEqual(bBefore);
  });

  it('shows archive.exportError when the write fails and keeps the changes', async () => {
    const [a] = await seed();
    vi.mocked(db.updateAcquisition).mockRejectedValueOnce(new Error('disk full'));
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    renderReview(a.id);
    await screen.findByText('Solfatara · A1');
    act(() => useStore.getState().applyReviewSoilTemp(18, { refSuffix: 'r', streamName: 's' }));
    fireEvent.click(screen.getAllByRole('button', { name: 'Save' })[0]);
    await waitFor(() => expect(useStore.getState().snackbar).toEqual({ message: 'Failed to export. Please try again.', kind: 'err' }));
    expect(useStore.getState().reviewHasChanges).toBe(true);
    expect(consoleError).toHaveBeenCalledWith('updateAcquisition failed:', expect.any(Error));
    consoleError.mockRestore();
  });

  it('with changes on A, paging to B and saving before B loads leaves both rows as they were', async () => {
    const [a, b] = await seed();
    const [aBefore, bBefore] = [await rawRow(a.id), await rawRow(b.id)];
    useStore.getState().setArchiveAcquisitions([a, b]);
    const holdB = deferred();
    const router = renderReview(a.id);
    await screen.findByText('Solfatara · A1');
    act(() => useStore.getState().applyReviewSoilTemp(5, { refSuffix: 'r', streamName: 's' }));
    expect(useStore.getState().reviewHasChanges).toBe(true);

    vi.mocked(db.getAcquisition).mockImplementationOnce(async (id) => {
      await holdB.promise;
      return realDb.getAcquisition(id);
    });
    await act(() => router.navigate(`/review/${b.id}`, { replace: true }));
    expect(screen.getByText('Loading…')).toBeTruthy();
    await act(() => saveReviewChanges(t));
    expect(db.updateAcquisition).not.toHaveBeenCalled();

    await act(async () => {
      holdB.resolve();
      await holdB.promise;
    });
    await screen.findByText('Pisciarelli · B2');
    expect(useStore.getState().reviewHasChanges).toBe(false);
    expect(await rawRow(b.id)).toEqual(bBefore);
    expect(await rawRow(a.id)).toEqual(aBefore);
  });
});

describe('cards', () => {
  it('clamps the interval field when it loses focus', async () => {
    const [a] = await seed();
    renderReview(a.id);
    await screen.findByText('Solfatara · A1');
    const field = screen.getByLabelText('Interval (%)') as HTMLInputElement;
    for (const [typed, shown] of [
      ['5', '10'],
      ['250', '100'],
      ['abc', '100'],
    ]) {
      fireEvent.change(field, { target: { value: typed } });
      fireEvent.blur(field);
      expect(field.value).toBe(shown);
      expect(useStore.getState().reviewCalcInterval).toBe(Number(shown));
    }
  });

  it('applies the recalculation to the shown stream; a rec stream disables it', async () => {
    const [a] = await seed();
    renderReview(a.id);
    await screen.findByText('Solfatara · A1');
    // The solo stream defaults to the first flux stream.
    fireEvent.click(screen.getByRole('button', { name: 'Apply to CO2' }));
    const rec = useStore.getState().reviewAcquisition!;
    expect(rec.regressions['53aa']).toMatchObject({ numPoints: 36, r2: 1 });
    expect(useStore.getState().reviewHasChanges).toBe(true);
    expect(screen.getByText('Unsaved')).toBeTruthy();

    act(() => useStore.getState().setReviewChartSoloId('53b1'));
    const apply = screen.getByRole('button', { name: 'Apply to' }) as HTMLButtonElement;
    expect(apply.disabled).toBe(true);
  });

  // A chamber reading that was not a number is stored as null; the mean counts only the readings there are.
  it.each([
    ['20 °C and a lost reading', [20, null], 'Chamber sensor mean: 20.0 °C'],
    ['a lost reading between 21 and 23 °C', [21, null, 23], 'Chamber sensor mean: 22.0 °C'],
    ['only lost readings', [null, null], 'No chamber reading — flux uses the default 20 °C'],
  ])('the soil card hints the chamber mean of %s', async (_, readings, hint) => {
    const id = await db.saveAcquisition(
      acquisition({
        dimensions: [{ id: '53b1', name: 'Chamber T', unit: '°C', kind: 'rec' }],
        data: { '53b1': readings.map((v, t) => ({ t, v: v as number })) },
      }),
    );
    renderReview(id);
    await screen.findByText('Solfatara · A1');
    expect(screen.getByTestId('soil-hint').textContent).toBe(hint);
  });

  it('assigns the campaign at once, apart from the unsaved changes', async () => {
    const [a] = await seed();
    await db.saveCampaign(northSlope);
    renderReview(a.id);
    await screen.findByText('Solfatara · A1');
    // The campaigns are loaded on mount.
    await screen.findByText('None');
    await waitFor(() => expect(useStore.getState().campaigns.map((c) => c.id)).toEqual(['c1']));
    fireEvent.click(screen.getByRole('button', { name: 'None' }));
    fireEvent.click(screen.getByRole('option', { name: 'North slope' }));
    await waitFor(() => expect(useStore.getState().snackbar).toEqual({ message: 'Campaign updated', kind: 'ok' }));
    expect(useStore.getState().reviewAcquisition?.campaignId).toBe('c1');
    expect(useStore.getState().reviewHasChanges).toBe(false);
    expect((await realDb.getAcquisition(a.id))?.campaignId).toBe('c1');
    await waitFor(() => expect(useStore.getState().campaignAcquisitions.c1?.map((x) => x.id)).toEqual([a.id]));

    // Back to none clears it.
    fireEvent.click(screen.getByRole('button', { name: 'North slope' }));
    fireEvent.click(screen.getByRole('option', { name: 'None' }));
    await waitFor(() => expect(useStore.getState().reviewAcquisition?.campaignId).toBeNull());
    expect((await realDb.getAcquisition(a.id))?.campaignId).toBeNull();
  });

  it('an assignment that is stored says so even when the campaign acquisitions cannot be reloaded', async () => {
    const [a] = await seed();
    await db.saveCampaign(northSlope);
    renderReview(a.id);
    await screen.findByText('Solfatara · A1');
    await waitFor(() => expect(useStore.getState().campaigns.map((c) => c.id)).toEqual(['c1']));
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    useStore.setState({ loadCampaignAcquisitions: () => Promise.reject(new Error('busy')) });
    fireEvent.click(screen.getByRole('button', { name: 'None' }));
    fireEvent.click(screen.getByRole('option', { name: 'North slope' }));
    await waitFor(() => expect(useStore.getState().snackbar).toEqual({ message: 'Campaign updated', kind: 'ok' }));
    expect(useStore.getState().reviewAcquisition?.campaignId).toBe('c1');
    expect((await realDb.getAcquisition(a.id))?.campaignId).toBe('c1');
  });
});

describe('streams named like properties of every object, from a stored record', () => {
  const names = ['__proto__', 'constructor', 'toString', 'valueOf', 'hasOwnProperty'];
  const ramp = Array.from({ length: 40 }, (_, i) => ({ t: i, v: 400 + i }));

  /** Stores a record with the stream `id` beside CO2 (53aa) and opens it in the review. */
  async function reviewWith(id: string, patch: Partial<Acquisition>): Promise<number> {
    const stored = await db.saveAcquisition(
      acquisition({
        site: 'Solfatara',
        samplingPoint: 'A1',
        dimensions: [
          { id, name: 'Odd gas', unit: 'ppm', kind: 'flux' },
          { id: '53aa', name: 'CO2', unit: 'ppm', kind: 'flux' },
        ],
        ...patch,
      }),
    );
    renderReview(stored);
    await screen.findByText('Solfatara · A1');
    return stored;
  }

  const saveAndWait = async () => {
    fireEvent.click(screen.getAllByRole('button', { name: 'Save' })[0]);
    await waitFor(() => expect(useStore.getState().reviewHasChanges).toBe(false));
  };

  it.each(names)('%j, without a saved window, takes the recalculation and is saved with it', async (id) => {
    const stored = await reviewWith(id, {
      data: { [id]: ramp, '53aa': ramp },
      regressions: { [id]: null, '53aa': null },
      rangeStart: { [id]: null, '53aa': 3 },
      rangeEnd: { [id]: null, '53aa': 30 },
    });
    const windows = () => useStore.getState().reviewChartIntegByStream;
    expect(windows()['53aa']).toEqual({ start: 3, end: 30 });
    expect(windows()[id]).toBeUndefined();

    fireEvent.click(screen.getByRole('button', { name: 'Apply to all' }));
    const rec = useStore.getState().reviewAcquisition!;
    expect(Object.keys(rec.regressions).sort()).toEqual([id, '53aa'].sort());
    expect(rec.regressions[id]).toMatchObject({ numPoints: 32, r2: 1 });
    expect(Object.keys(windows()).sort()).toEqual([id, '53aa'].sort());

    await saveAndWait();
    const saved = await realDb.getAcquisition(stored);
    expect(saved?.regressions[id]).toMatchObject({ numPoints: 32, r2: 1 });
    expect(saved?.rangeStart[id]).toBe(rec.rangeStart[id]);
  });

  it.each(names)('%j without samples still has none after the soil temperature is applied, and the screen stays', async (id) => {
    const failures = vi.spyOn(console, 'error');
    const stored = await reviewWith(id, { data: { '53aa': ramp }, regressions: {}, rangeStart: {}, rangeEnd: {} });
    act(() => useStore.getState().applyReviewSoilTemp(18.4, { refSuffix: '(chamber ref.)', streamName: 'Soil Temp. (external)' }));
    expect(useStore.getState().reviewAcquisition!.data[id]).toBeUndefined();
    act(() => useStore.getState().setReviewChartSoloId(id));
    expect(screen.getByText('Solfatara · A1')).toBeTruthy();
    await saveAndWait();
    expect(Object.keys((await realDb.getAcquisition(stored))!.data).sort()).toEqual(['53aa', 'ext-temp']);
    expect(failures).not.toHaveBeenCalled();
  });
});
