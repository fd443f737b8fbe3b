process.env.TZ = 'Europe/Rome';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { act, cleanup, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { Inflate, strFromU8, strToU8, unzipSync, zipSync } from 'fflate';
import { IDBObjectStore } from 'fake-indexeddb';
import * as db from '@/lib/db';
import { buildZipBytes } from '@/lib/export';
import { useStore } from '@/lib/store';
import type { Acquisition, Campaign } from '@/lib/types';
import { acquisition, countPuts, deferred, freshStorage } from '../db/helpers';
import { catchDownloads, operatorAtChooser, pick } from '../export/chooser';
import { nextTurn } from '@/lib/nextTurn';
import { renderArchive } from './render';
import { filterOf } from '@/screens/archive/archiveActions';
import { FIRST_ROWS, ROWS_PER_FRAME } from '@/screens/archive/AcquisitionList';

// The real repositories over an in-memory database; a test may fail or hold back one of them.
vi.mock('@/lib/db', async (importOriginal) => {
  const real = await importOriginal<typeof import('@/lib/db')>();
  return {
    ...real,
    listAcquisitionSummaries: vi.fn(real.listAcquisitionSummaries),
    listCampaigns: vi.fn(real.listCampaigns),
    listDays: vi.fn(real.listDays),
    bulkDeleteAcquisitions: vi.fn(real.bulkDeleteAcquisitions),
    assignAcquisitionsToCampaign: vi.fn(real.assignAcquisitionsToCampaign),
  };
});
const real = await vi.importActual<typeof import('@/lib/db')>('@/lib/db');

const local = (day: number, h: number, m = 0) => new Date(2025, 5, day, h, m).getTime();
const DAY1 = 'JUN 1, 2025';
const DAY2 = 'JUN 2, 2025';

function campaign(id: string, name: string, startDate: number): Campaign {
  return {
    id, name, operator: '', site: '', notes: '', startDate, endDate: null, status: 'active',
    params: { pattern: 'grid', rows: 1, cols: 1, pointCount: 1, spacing: 1, orientation: 0, minPerPoint: 1, centerLat: 0, centerLon: 0 },
    points: [],
  };
}

const fix = { lat: 40.8, lon: 14.1, ele: null, source: 'interp' as const, gapMs: 10 };

/** Four acquisitions over two days and three campaigns, two of them of the same name. */
async function seed() {
  await db.saveCampaign(campaign('c1', 'North slope', 3));
  await db.saveCampaign(campaign('c2', 'North slope', 2));
  await db.saveCampaign(campaign('c3', 'East', 1));
  await db.saveAcquisition(acquisition({ site: 'Solfatara', samplingPoint: 'A1', timestamp: local(1, 9), campaignId: 'c1', etrexFix: fix, note: 'wet ground' }));
  await db.saveAcquisition(acquisition({ site: 'Solfatara', samplingPoint: 'A2', timestamp: local(1, 11, 30), latitude: 0, longitude: 0, etrexFix: fix }));
  await db.saveAcquisition(acquisition({ site: 'Pisciarelli', samplingPoint: 'B1', timestamp: local(1, 15, 45), data: {} }));
  await db.saveAcquisition(acquisition({ site: 'Pisciarelli', samplingPoint: 'B2', timestamp: local(2, 10), campaignId: 'c3' }));
}

const titles = () => screen.queryAllByTestId('archive-row').map((r) => r.querySelector('span')!.textContent);
const row = (name: string) => screen.getAllByTestId('archive-row').find((r) => r.textContent!.includes(name))!;
const box = (label: string) => screen.getByRole('checkbox', { name: label }) as HTMLInputElement;
const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;
const snackbar = () => useStore.getState().snackbar;
/** The campaign chip of each row shown, by sampling point (null: none). */
const campaignChips = () =>
  Object.fromEntries(
    screen.getAllByTestId('archive-row').map((r) => [r.querySelector('span')!.textContent!.split(' · ')[1], r.querySelector('[data-chip=flag]')?.textContent ?? null]),
  );
/** Selects the rows named and assigns them to the campaign named, through the Assign picker. */
function assign(names: string[], campaignName: string) {
  for (const name of names) fireEvent.click(box(`Select ${name}`));
  fireEvent.click(button('Assign'));
  fireEvent.click(within(screen.getByRole('listbox')).getByRole('option', { name: campaignName }));
}
/** What the database holds for the filters the screen shows, in list order. */
const storedForFiltersShown = async () =>
  (await real.listAcquisitions(filterOf(useStore.getState().archiveFilters))).map((a) => `${a.site} · ${a.samplingPoint}`);
const stored = async () => (await real.listAcquisitions()).map((a) => `${a.site} · ${a.samplingPoint}`).sort();

/** The next listing answers only once the returned gate is resolved. */
function holdNextListing() {
  const hold = deferred();
  vi.mocked(db.listAcquisitionSummaries).mockImplementationOnce(async (f) => {
    await hold.promise;
    return real.listAcquisitionSummaries(f);
  });
  return hold;
}

/**
 * The next call of a repository reads at once but answers only once released, with what it read then: `asked`
 * settles when it is called, `answered()` is its answer once given.
 */
function holdNextCall<A extends unknown[], R>(repository: (...args: A) => Promise<R>, realOne: (...args: A) => Promise<R>) {
  const hold = deferred();
  const asked = deferred();
  let answer: Promise<R> | undefined;
  vi.mocked(repository).mockImplementationOnce((...args: A) => {
    asked.resolve();
    answer = realOne(...args).then(async (read) => {
      await hold.promise;
      return read;
    });
    return answer;
  });
  return { asked: asked.promise, release: () => hold.resolve(), answered: () => answer! };
}

async function shown() {
  const view = renderArchive();
  await waitFor(() => expect(screen.getAllByTestId('archive-row')).toHaveLength(4));
  return view;
}

beforeEach(async () => {
  freshStorage();
  localStorage.clear();
  useStore.setState(useStore.getInitialState(), true);
  for (const f of [db.listAcquisitionSummaries, db.listCampaigns, db.listDays, db.bulkDeleteAcquisitions, db.assignAcquisitionsToCampaign]) vi.mocked(f).mockReset();
  vi.mocked(db.listAcquisitionSummaries).mockImplementation(real.listAcquisitionSummaries);
  vi.mocked(db.listDays).mockImplementation(real.listDays);
  vi.mocked(db.bulkDeleteAcquisitions).mockImplementation(real.bulkDeleteAcquisitions);
  vi.mocked(db.assignAcquisitionsToCampaign).mockImplementation(real.assignAcquisitionsToCampaign);
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});


/** The seeded archive opened afresh with its stored image unreadable once, as the screen shows it then. */
async function renderUnreadableArchive() {
  await seed();
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  await real.reopenDb();
  vi.spyOn(IDBObjectStore.prototype, 'get').mockImplementationOnce(() => {
    throw new DOMException('read failure', 'UnknownError');
  });
  renderArchive();
}

describe('list', () => {
  test('days newest first, rows in list order, with their time and chips', async () => {
    await seed();
    await shown();
    expect(screen.getByTestId('saved-count').textContent).toBe('4 saved');
    expect(screen.getAllByRole('region').map((s) => s.getAttribute('aria-label'))).toEqual([DAY2, DAY1]);
    expect(titles()).toEqual(['Pisciarelli · B2', 'Pisciarelli · B1', 'Solfatara · A2', 'Solfatara · A1']);
    const chips = (name: string) => Array.from(row(name).querySelectorAll('[data-chip]')).map((c) => `${c.getAttribute('data-chip')}:${c.textContent}`);
    expect(chips('A1')).toEqual(['flag:North slope', 'navigation:eTrex', 'edit-2:wet ground']);
    // At 0, 0 there is no position, whatever fix it carries.
    expect(chips('A2')).toEqual([]);
    expect(chips('B1')).toEqual(['map-pin:GPS']);
    expect(chips('B2')).toEqual(['flag:East', 'map-pin:GPS']);
    expect(row('A2').textContent).toContain('11:30');
  });

  test('with nothing saved it says so', async () => {
    renderArchive();
    expect(await screen.findByText('No acquisitions saved yet')).toBeTruthy();
    expect(screen.getByText('Acquisitions saved from the live screen will appear here.')).toBeTruthy();
    expect(screen.getByTestId('saved-count').textContent).toBe('0 saved');
    expect(button('Export').disabled).toBe(true);
  });

  test('the list holds every field but the samples and positions, which are read only for a file', async () => {
    await seed();
    await shown();
    const listed = useStore.getState().archiveAcquisitions;
    expect(listed.every((a) => !('data' in a) && !('gpsPoints' in a))).toBe(true);
    const full = await real.listAcquisitions();
    expect(listed).toEqual(full.map(({ data: _d, gpsPoints: _g, ...rest }) => rest));
  });

  test('until the database answers it says it is loading, never "0 saved" or an empty list', async () => {
    await seed();
    const hold = holdNextListing();
    renderArchive();
    expect(screen.getByTestId('archive-loading').textContent).toBe('Loading acquisitions…');
    expect(screen.getByTestId('saved-count').textContent).toBe('');
    expect(screen.queryByTestId('archive-empty')).toBeNull();
    await act(async () => hold.resolve());
    await waitFor(() => expect(screen.getAllByTestId('archive-row')).toHaveLength(4));
    expect(screen.getByTestId('saved-count').textContent).toBe('4 saved');
    expect(screen.queryByTestId('archive-loading')).toBeNull();
  });

  test('a failed listing shows the error with Retry, not the empty state; Retry lists again', async () => {
    await seed();
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    vi.mocked(db.listAcquisitionSummaries).mockRejectedValueOnce(new Error('locked'));
    renderArchive();
    const error = await screen.findByTestId('archive-error');
    expect(error.textContent).toContain('The acquisitions could not be read.');
    expect(screen.queryByTestId('archive-empty')).toBeNull();
    expect(screen.getByTestId('saved-count').textContent).toBe('');
    fireEvent.click(within(error).getByRole('button', { name: 'Retry' }));
    await waitFor(() => expect(screen.getAllByTestId('archive-row')).toHaveLength(4));
    expect(screen.queryByTestId('archive-error')).toBeNull();
  });

  test('an unreadable archive is said so; Retry reads the stored archive afresh', async () => {
    await renderUnreadableArchive();
    const error = await screen.findByTestId('archive-error');
    expect(error.textContent).toContain('The saved archive could not be read.');
    expect(screen.queryByText('No acquisitions saved yet')).toBeNull();
    fireEvent.click(within(error).getByRole('button', { name: 'Retry' }));
    await waitFor(() => expect(screen.getAllByTestId('archive-row')).toHaveLength(4));
  });

  test('a long list is drawn over a few frames, to its last row; a day box acts on the whole day meanwhile', async () => {
    const count = FIRST_ROWS + 2 * ROWS_PER_FRAME + 7;
    await db.bulkSaveAcquisitions(
      Array.from({ length: count }, (_, i) => acquisition({ site: 'Solfatara', samplingPoint: `P${i}`, timestamp: local(3, 8) + i * 60000 })),
    );
    // The frames are the test's to give.
    const frames: FrameRequestCallback[] = [];
    vi.spyOn(window, 'requestAnimationFrame').mockImplementation((callback) => frames.push(callback));
    const nextFrame = () => act(() => frames.splice(0).forEach((callback) => callback(performance.now())));
    renderArchive();
    await waitFor(() => expect(screen.getByTestId('saved-count').textContent).toBe(`${count} saved`));
    expect(screen.getAllByTestId('archive-row')).toHaveLength(FIRST_ROWS);
    expect(titles()[0]).toBe(`Solfatara · P${count - 1}`);
    fireEvent.click(box('Select all on JUN 3, 2025'));
    expect(useStore.getState().archiveSelection).toHaveLength(count);
    nextFrame();
    expect(screen.getAllByTestId('archive-row')).toHaveLength(FIRST_ROWS + ROWS_PER_FRAME);
    nextFrame();
    nextFrame();
    expect(screen.getAllByTestId('archive-row')).toHaveLength(count);
    expect(titles().at(-1)).toBe('Solfatara · P0');
    expect(screen.getAllByTestId('archive-row').every((r) => r.hasAttribute('data-selected'))).toBe(true);
    nextFrame();
    expect(frames).toEqual([]);
  });

  test('tapping a row opens it on the Review screen', async () => {
    await seed();
    const { router } = await shown();
    fireEvent.click(row('B2'));
    expect(router.state.location.pathname).toMatch(/^\/review\/\d+$/);
    expect(screen.getByTestId('review').textContent).toBe(`review ${(await real.listAcquisitions())[0].id}`);
  });

  test('regaining focus lists again what changed meanwhile', async () => {
    await seed();
    await shown();
    await real.saveAcquisition(acquisition({ site: 'Vulcano', samplingPoint: 'V1', timestamp: local(4, 8) }));
    act(() => {
      window.dispatchEvent(new Event('focus'));
    });
    await waitFor(() => expect(titles()[0]).toBe('Vulcano · V1'));
    await waitFor(() => expect(useStore.getState().archiveSites).toContain('Vulcano'));
    expect(useStore.getState().archiveDays[0]).toBe(local(4, 0));
  });

  describe('a reload answering after the list has changed never undoes the change', () => {
    const site = async (name: string) => {
      fireEvent.click(button('Site'));
      fireEvent.click(within(screen.getByRole('listbox')).getByRole('option', { name }));
      await waitFor(() => expect(titles()).toEqual(['Pisciarelli · B2', 'Pisciarelli · B1']));
    };
    const focus = () =>
      act(() => {
        window.dispatchEvent(new Event('focus'));
      });
    const importOne = () => {
      const file = buildZipBytes([{ id: 0, ...acquisition({ site: 'Solfatara', samplingPoint: 'A3', timestamp: local(3, 8) }) } as Acquisition], []);
      operatorAtChooser((input) => pick(input, file));
      fireEvent.click(button('Import'));
    };
    const deleteB2 = async () => {
      fireEvent.click(box('Select Pisciarelli · B2'));
      fireEvent.click(button('Delete'));
      fireEvent.click(within(screen.getByTestId('confirm-dialog')).getByRole('button', { name: 'Delete' }));
      await waitFor(() => expect(useStore.getState().archiveDays).toEqual([local(1, 0)]));
    };
    const pisciarelli = { titles: ['Pisciarelli · B2', 'Pisciarelli · B1'], count: '2 saved' };
    test.each([
      { reload: 'on regaining focus', after: 'a site is chosen', start: focus, change: () => site('Pisciarelli'), ...pisciarelli },
      { reload: 'after an import', after: 'a site is chosen', start: importOne, change: () => site('Pisciarelli'), ...pisciarelli },
      {
        reload: 'on regaining focus',
        after: 'a delete',
        start: focus,
        change: deleteB2,
        titles: ['Pisciarelli · B1', 'Solfatara · A2', 'Solfatara · A1'],
        count: '3 saved',
        days: [local(1, 0)],
      },
      {
        reload: 'on regaining focus',
        after: 'an assignment',
        start: focus,
        change: async () => {
          assign(['Pisciarelli · B1', 'Solfatara · A2'], 'East');
          await waitFor(() => expect(useStore.getState().archiveSelection).toEqual([]));
        },
        titles: ['Pisciarelli · B2', 'Pisciarelli · B1', 'Solfatara · A2', 'Solfatara · A1'],
        count: '4 saved',
        flags: { B2: 'East', B1: 'East', A2: 'East', A1: 'North slope' },
      },
    ])('the reload $reload, answering after $after', async ({ start, change, titles: expected, count, days, flags }) => {
      await seed();
      await shown();
      const listing = holdNextCall(db.listAcquisitionSummaries, real.listAcquisitionSummaries);
      const dayList = holdNextCall(db.listDays, real.listDays);
      start();
      await Promise.all([listing.asked, dayList.asked]);
      await change();
      await act(async () => {
        listing.release();
        dayList.release();
        await Promise.all([listing.answered(), dayList.answered()]);
        // A listing's answer is drawn on a later turn of the event loop: two turns are past it.
        await nextTurn();
        await nextTurn();
      });
      expect(titles()).toEqual(expected);
      expect(screen.getByTestId('saved-count').textContent).toBe(count);
      if (days) expect(useStore.getState().archiveDays).toEqual(days);
      if (flags) expect(campaignChips()).toEqual(flags);
    });
  });

  describe('an edit asked before a listing is shown in the listing, whichever answer is drawn first', () => {
    // The edit is stored at once and answers when released; the listing asked after it answers after it, as
    // the database answers in the order it is asked.
    const confirmDelete = (name: string) => {
      fireEvent.click(box(`Select ${name}`));
      fireEvent.click(button('Delete'));
      fireEvent.click(within(screen.getByTestId('confirm-dialog')).getByRole('button', { name: 'Delete' }));
    };
    const choose = (field: string, name: string) => {
      fireEvent.click(button(field));
      fireEvent.click(within(screen.getByRole('listbox')).getByRole('option', { name }));
    };
    /** Opens the file chooser and leaves the operator at it: the import runs until the file is picked. */
    const openImport = () => {
      let chooser: HTMLInputElement | undefined;
      operatorAtChooser((input) => (chooser = input));
      fireEvent.click(button('Import'));
      expect(button('Import').disabled).toBe(true);
      const file = buildZipBytes([{ id: 0, ...acquisition({ site: 'Solfatara', samplingPoint: 'A3', timestamp: local(3, 8) }) } as Acquisition], []);
      return () => pick(chooser!, file);
    };
    const all = ['Solfatara · A3', 'Pisciarelli · B2', 'Pisciarelli · B1', 'Solfatara · A2', 'Solfatara · A1'];
    test.each([
      {
        edit: 'a delete',
        during: 'an import',
        repository: 'bulkDeleteAcquisitions' as const,
        ask: () => {
          const pickFile = openImport();
          confirmDelete('Pisciarelli · B2');
          return pickFile;
        },
        titles: all.filter((t) => t !== 'Pisciarelli · B2'),
        count: '4 saved',
      },
      {
        edit: 'an assignment',
        during: 'an import',
        repository: 'assignAcquisitionsToCampaign' as const,
        ask: () => {
          const pickFile = openImport();
          assign(['Pisciarelli · B1'], 'East');
          return pickFile;
        },
        titles: all,
        count: '5 saved',
        flags: { A3: null, B2: 'East', B1: 'East', A2: null, A1: 'North slope' },
      },
      {
        edit: 'a delete',
        during: 'a site is chosen',
        repository: 'bulkDeleteAcquisitions' as const,
        ask: () => {
          confirmDelete('Solfatara · A1');
          return () => choose('Site', 'Pisciarelli');
        },
        titles: ['Pisciarelli · B2', 'Pisciarelli · B1'],
        count: '2 saved',
      },
      {
        edit: 'an assignment',
        during: 'a campaign is chosen',
        repository: 'assignAcquisitionsToCampaign' as const,
        ask: () => {
          assign(['Pisciarelli · B1'], 'East');
          return () => choose('Campaign', 'East');
        },
        titles: ['Pisciarelli · B2', 'Pisciarelli · B1'],
        count: '2 saved',
        flags: { B2: 'East', B1: 'East' },
      },
    ])('$edit asked before the listing of $during', async ({ repository, ask, titles: expected, count, flags }) => {
      await seed();
      await shown();
      const edit = holdNextCall(db[repository] as (...args: unknown[]) => Promise<void>, real[repository] as (...args: unknown[]) => Promise<void>);
      const then = ask();
      await edit.asked;
      const listing = holdNextCall(db.listAcquisitionSummaries, real.listAcquisitionSummaries);
      then();
      await listing.asked;
      await act(async () => {
        edit.release();
        await edit.answered();
        await nextTurn();
        listing.release();
        await listing.answered();
        // A listing's answer is drawn on a later turn of the event loop: two turns are past it.
        await nextTurn();
        await nextTurn();
      });
      expect(titles()).toEqual(expected);
      expect(screen.getByTestId('saved-count').textContent).toBe(count);
      if (flags) expect(campaignChips()).toEqual(flags);
      expect(titles()).toEqual(await storedForFiltersShown());
    });
  });

  test('an answer that arrives after the screen has gone is dropped', async () => {
    await seed();
    const hold = holdNextListing();
    renderArchive();
    cleanup();
    await act(async () => {
      hold.resolve();
      await real.listAcquisitions();
    });
    expect(useStore.getState().archiveAcquisitions).toEqual([]);
  });
});

describe('selection', () => {
  test('a day box shows mixed for some, selects the whole day, then clears it', async () => {
    await seed();
    await shown();
    fireEvent.click(box('Select Solfatara · A1'));
    const day = box(`Select all on ${DAY1}`);
    expect([day.indeterminate, day.getAttribute('aria-checked')]).toEqual([true, 'mixed']);
    fireEvent.click(day);
    expect(useStore.getState().archiveSelection.length).toBe(3);
    expect([day.indeterminate, day.checked]).toEqual([false, true]);
    expect(screen.getAllByTestId('archive-row').filter((r) => r.dataset.selected).length).toBe(3);
    expect(box(`Select all on ${DAY2}`).checked).toBe(false);
    fireEvent.click(day);
    expect(useStore.getState().archiveSelection).toEqual([]);
    expect(day.getAttribute('aria-checked')).toBe('false');
  });

  test('actions wait for a selection', async () => {
    await seed();
    await shown();
    const names = ['Export', 'Download', 'Assign', 'Delete'];
    expect(names.map((n) => button(n).disabled)).toEqual([true, true, true, true]);
    fireEvent.click(box('Select Solfatara · A1'));
    expect(names.map((n) => button(n).disabled)).toEqual([false, false, false, false]);
  });
});

describe('filters', () => {
  test('a site from the picker narrows the list, marks the filter, and clears the selection', async () => {
    await seed();
    await shown();
    fireEvent.click(box('Select Solfatara · A1'));
    expect(screen.queryByTestId('filters-dot')).toBeNull();
    expect(screen.queryByRole('button', { name: 'Clear filters' })).toBeNull();
    fireEvent.click(button('Site'));
    const options = within(screen.getByRole('listbox')).getAllByRole('option');
    expect(options.map((o) => o.textContent)).toEqual(['All sites', 'Pisciarelli', 'Solfatara']);
    fireEvent.click(options[1]);
    await waitFor(() => expect(titles()).toEqual(['Pisciarelli · B2', 'Pisciarelli · B1']));
    expect(useStore.getState().archiveSelection).toEqual([]);
    expect(button('Site').dataset.set).toBe('true');
    expect(button('Site').textContent).toContain('Pisciarelli');
    expect(screen.getByTestId('filters-dot')).toBeTruthy();
    fireEvent.click(button('Clear filters'));
    await waitFor(() => expect(titles()).toHaveLength(4));
    expect(useStore.getState().archiveFilters).toEqual({ site: null, date: null, campaign: null });
  });

  test('the date picker offers only days with acquisitions and opens on the latest', async () => {
    await seed();
    await shown();
    fireEvent.click(button('Date'));
    expect(screen.getByTestId('calendar-month').textContent).toBe('June 2025');
    expect(screen.getAllByRole('columnheader').map((h) => h.textContent)).toEqual(['Su', 'Mo', 'Tu', 'We', 'Th', 'Fr', 'Sa']);
    const cells = screen.getAllByRole('gridcell') as HTMLButtonElement[];
    expect(cells.filter((c) => !c.disabled).map((c) => c.textContent)).toEqual(['1', '2']);
    // 1 June 2025 was a Sunday: the month starts in the first column.
    expect(cells[0].textContent).toBe('1');
    fireEvent.click(cells[0]);
    await waitFor(() => expect(titles()).toEqual(['Pisciarelli · B1', 'Solfatara · A2', 'Solfatara · A1']));
    expect(useStore.getState().archiveFilters.date).toBe(local(1, 0));
    expect(button('Date').textContent).toContain(DAY1);
    fireEvent.click(button('Date'));
    fireEvent.click(screen.getByRole('button', { name: 'previous month' }));
    expect(screen.getByTestId('calendar-month').textContent).toBe('May 2025');
    expect((screen.getAllByRole('gridcell') as HTMLButtonElement[]).every((c) => c.disabled)).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: 'All days' }));
    await waitFor(() => expect(titles()).toHaveLength(4));
  });

  test('two campaigns of one name: the picker shows it once and filters by the first', async () => {
    await seed();
    await db.assignAcquisitionsToCampaign([(await real.listAcquisitions())[1].id], 'c2');
    await shown();
    fireEvent.click(button('Campaign'));
    const options = within(screen.getByRole('listbox')).getAllByRole('option');
    expect(options.map((o) => o.textContent)).toEqual(['All campaigns', 'North slope', 'East']);
    fireEvent.click(options[1]);
    await waitFor(() => expect(titles()).toEqual(['Solfatara · A1']));
    expect(useStore.getState().archiveFilters.campaign).toBe('c1');
  });

  test('pressing outside a picker closes it without a change', async () => {
    await seed();
    await shown();
    fireEvent.click(button('Site'));
    fireEvent.click(screen.getByTestId('archive-sheet'));
    expect(screen.queryByRole('listbox')).toBeNull();
    expect(useStore.getState().archiveFilters.site).toBeNull();
  });
});

describe('export and download', () => {
  test('export offers the backup under the typed name and says so', async () => {
    await seed();
    await shown();
    const downloads = catchDownloads();
    fireEvent.click(box('Select Solfatara · A1'));
    fireEvent.click(box('Select Pisciarelli · B2'));
    fireEvent.click(button('Export'));
    const field = screen.getByRole('textbox', { name: 'Export acquisitions' }) as HTMLInputElement;
    expect(field.value).toBe(`sluice-export-${new Date().toISOString().slice(0, 10)}`);
    expect(document.activeElement).toBe(field);
    expect(screen.getByTestId('name-extension').textContent).toBe('.sluicedb');
    fireEvent.change(field, { target: { value: '  field day  ' } });
    fireEvent.click(button('Save to device'));
    await waitFor(() => expect(snackbar()).toEqual({ message: 'Saved field day.sluicedb', kind: 'ok' }));
    expect(downloads.map((d) => d.name)).toEqual(['field day.sluicedb']);
    const entries = unzipSync(await downloads[0].bytes());
    // In list order: B2 (newer) before A1.
    expect(JSON.parse(strFromU8(entries['data.json'])).map((a: Acquisition) => a.samplingPoint)).toEqual(['B2', 'A1']);
    expect(JSON.parse(strFromU8(entries['campaigns.json'])).map((c: Campaign) => c.id)).toEqual(['c1', 'c3']);
    expect(screen.queryByTestId('archive-busy')).toBeNull();
  });

  test('the busy layer covers the screen while the file is produced', async () => {
    await seed();
    await shown();
    catchDownloads();
    const hold = deferred();
    vi.mocked(db.listCampaigns).mockImplementationOnce(async () => {
      await hold.promise;
      return real.listCampaigns();
    });
    fireEvent.click(box('Select Solfatara · A1'));
    fireEvent.click(button('Export'));
    fireEvent.click(button('Save to device'));
    expect(screen.getByTestId('archive-busy')).toBeTruthy();
    expect(button('Export').disabled).toBe(true);
    hold.resolve();
    await waitFor(() => expect(screen.queryByTestId('archive-busy')).toBeNull());
    expect(snackbar()?.kind).toBe('ok');
  });

  test('a failed export says so', async () => {
    await seed();
    await shown();
    catchDownloads();
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    vi.mocked(db.listCampaigns).mockRejectedValueOnce(new Error('disk gone'));
    fireEvent.click(box('Select Solfatara · A1'));
    fireEvent.click(button('Export'));
    fireEvent.click(button('Save to device'));
    await waitFor(() => expect(snackbar()).toEqual({ message: 'Failed to export. Please try again.', kind: 'err' }));
  });

  test('two selected, one with samples: the dialog says ".zip", the file is an XLSX under the typed name', async () => {
    await seed();
    await shown();
    const downloads = catchDownloads();
    fireEvent.click(box('Select Solfatara · A1'));
    fireEvent.click(box('Select Pisciarelli · B1'));
    fireEvent.click(button('Download'));
    // The list holds no samples: the selection is read before the dialog proposes its name.
    expect((await screen.findByTestId('name-extension')).textContent).toBe('.zip');
    expect(screen.getByText(/A spreadsheet per acquisition plus a summary/)).toBeTruthy();
    fireEvent.change(screen.getByRole('textbox', { name: 'Download data (XLSX)' }), { target: { value: 'mine' } });
    fireEvent.click(button('Save to device'));
    await waitFor(() => expect(snackbar()).toEqual({ message: 'Saved mine.xlsx', kind: 'ok' }));
    expect(downloads.map((d) => [d.name, d.type])).toEqual([['mine.xlsx', 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet']]);
  });

  test('one selected: the name is site and stamp; without samples nothing is offered', async () => {
    await seed();
    await shown();
    const downloads = catchDownloads();
    fireEvent.click(box('Select Pisciarelli · B1'));
    fireEvent.click(button('Download'));
    // The list holds no samples: the selection is read before the dialog proposes its name.
    expect((await screen.findByTestId('name-extension')).textContent).toBe('.xlsx');
    expect(screen.getByText('Choose a name for the spreadsheet file.')).toBeTruthy();
    expect((screen.getByRole('textbox', { name: 'Download data (XLSX)' }) as HTMLInputElement).value).toBe('Pisciarelli_01062025154500');
    fireEvent.click(button('Save to device'));
    await waitFor(() => expect(snackbar()).toEqual({ message: 'The selected acquisitions contain no data to export.', kind: 'info' }));
    expect(downloads).toEqual([]);
  });
});

describe('import', () => {
  const backupOf = (list: Array<Partial<Acquisition>>, campaigns: Campaign[] = []) =>
    buildZipBytes(list.map((a, i) => ({ id: i, ...acquisition(a) }) as Acquisition), campaigns);

  test('with a campaign filter set, the imported rows that match all filters join the list', async () => {
    await seed();
    await shown();
    act(() => useStore.getState().setArchiveFilters({ campaign: 'c3' }));
    await waitFor(() => expect(titles()).toEqual(['Pisciarelli · B2']));
    const file = backupOf(
      [
        { site: 'Vulcano', samplingPoint: 'V1', timestamp: local(3, 8), campaignId: 'c3' },
        { site: 'Vulcano', samplingPoint: 'V2', timestamp: local(3, 9), campaignId: 'c9' },
      ],
      [campaign('c9', 'Island', 9)],
    );
    operatorAtChooser((input) => pick(input, file));
    fireEvent.click(button('Import'));
    await waitFor(() => expect(snackbar()).toEqual({ message: 'Imported 2 acquisition(s)', kind: 'ok' }));
    await waitFor(() => expect(titles()).toEqual(['Vulcano · V1', 'Pisciarelli · B2']));
    expect(useStore.getState().archiveSites).toContain('Vulcano');
    expect(useStore.getState().campaigns.map((c) => c.id)).toContain('c9');
    expect(button('Import').disabled).toBe(false);
  });

  test('a file of campaigns alone shows nothing, leaves the list and brings its campaigns to the pickers', async () => {
    await seed();
    await shown();
    operatorAtChooser((input) => pick(input, backupOf([], [campaign('c9', 'Island', 9)])));
    fireEvent.click(button('Import'));
    await waitFor(() => expect(useStore.getState().campaigns.map((c) => c.id)).toContain('c9'));
    expect(snackbar()).toBeNull();
    expect(titles()).toHaveLength(4);
  });

  test('a file with no acquisitions shows nothing and leaves the list', async () => {
    await seed();
    await shown();
    operatorAtChooser((input) => pick(input, backupOf([])));
    fireEvent.click(button('Import'));
    await waitFor(() => expect(button('Import').disabled).toBe(false));
    expect(snackbar()).toBeNull();
    expect(titles()).toHaveLength(4);
  });

  test('a foreign file is refused with the import error and nothing changes', async () => {
    await seed();
    await shown();
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const before = await stored();
    operatorAtChooser((input) => pick(input, zipSync({ 'data.json': strToU8('[{"timestamp":"soon"}]') })));
    fireEvent.click(button('Import'));
    await waitFor(() => expect(snackbar()).toEqual({ message: 'Import failed. The file may be invalid.', kind: 'err' }));
    expect(await stored()).toEqual(before);
    expect(titles()).toHaveLength(4);
  });
});

describe('an import that fails through no fault of the file', () => {
  /** An allocation larger than any address space: the engine's own RangeError, as an allocation that fails throws it. */
  const allocationFails = (): never => {
    new ArrayBuffer(2 ** 50);
    throw new Error('the allocation was expected to fail');
  };
  const good = buildZipBytes([{ id: 0, ...acquisition({ site: 'Vulcano', samplingPoint: 'V1', timestamp: local(3, 8) }) } as Acquisition], []);
  test.each([
    {
      failure: 'memory runs out as the file inflates',
      cause: () => void vi.spyOn(Inflate.prototype, 'push').mockImplementationOnce(allocationFails),
      message: 'The file could not be imported on this computer: there is not enough free memory. Nothing was changed, and the file may well be sound: close other programs and try again.',
    },
    {
      failure: 'storage refuses the records',
      cause: () => countPuts().failNext(),
      message: 'The file could not be imported: its acquisitions could not be stored on this computer. Nothing was changed, and the file may well be sound: check the free disk space and try again.',
    },
  ])('$failure: it says so, not that the file may be invalid, and nothing changes', async ({ cause, message }) => {
    await seed();
    await shown();
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const before = await stored();
    cause();
    operatorAtChooser((input) => pick(input, good));
    fireEvent.click(button('Import'));
    await waitFor(() => expect(snackbar()).toEqual({ message, kind: 'err' }));
    expect(await stored()).toEqual(before);
    expect(titles()).toHaveLength(4);
    expect(button('Import').disabled).toBe(false);
  });

  test('an archive that cannot be read refuses the import, and says so of the archive, not of the file', async () => {
    await renderUnreadableArchive();
    await screen.findByTestId('archive-error');
    operatorAtChooser((input) => pick(input, good));
    fireEvent.click(button('Import'));
    await waitFor(() => expect(snackbar()).toEqual({ message: 'The saved archive could not be read.', kind: 'err' }));
  });
});

describe('delete and assign', () => {
  test('confirmed delete removes the selection from the list and the database', async () => {
    await seed();
    await shown();
    fireEvent.click(box(`Select all on ${DAY2}`));
    fireEvent.click(box('Select Pisciarelli · B1'));
    fireEvent.click(button('Delete'));
    const dialog = screen.getByTestId('confirm-dialog');
    expect(within(dialog).getByText('Delete 2 acquisition(s)?')).toBeTruthy();
    expect(within(dialog).getByText('This action cannot be undone.')).toBeTruthy();
    fireEvent.click(within(dialog).getByRole('button', { name: 'Delete' }));
    await waitFor(() => expect(titles()).toEqual(['Solfatara · A2', 'Solfatara · A1']));
    expect(await stored()).toEqual(['Solfatara · A1', 'Solfatara · A2']);
    expect(useStore.getState().archiveSelection).toEqual([]);
    await waitFor(() => expect(useStore.getState().archiveDays).toEqual([local(1, 0)]));
    expect(useStore.getState().archiveSites).toEqual(['Solfatara']);
  });

  test('a failed delete says so and changes nothing', async () => {
    await seed();
    await shown();
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    vi.mocked(db.bulkDeleteAcquisitions).mockRejectedValueOnce(new Error('locked'));
    fireEvent.click(box('Select Pisciarelli · B1'));
    fireEvent.click(button('Delete'));
    fireEvent.click(within(screen.getByTestId('confirm-dialog')).getByRole('button', { name: 'Delete' }));
    await waitFor(() => expect(snackbar()).toEqual({ message: 'Failed to delete. Please try again.', kind: 'err' }));
    expect(titles()).toHaveLength(4);
    expect(useStore.getState().archiveSelection).toHaveLength(1);
  });

  test('assign sets the first campaign of the name; "Unassigned" removes it', async () => {
    await seed();
    await shown();
    fireEvent.click(box('Select Solfatara · A2'));
    fireEvent.click(box('Select Pisciarelli · B1'));
    fireEvent.click(button('Assign'));
    const options = within(screen.getByRole('listbox')).getAllByRole('option');
    expect(options.map((o) => o.textContent)).toEqual(['Unassigned', 'North slope', 'East']);
    expect(options.map((o) => o.getAttribute('aria-selected'))).toEqual(['true', 'false', 'false']);
    fireEvent.click(options[1]);
    await waitFor(() => expect(row('A2').textContent).toContain('North slope'));
    expect(row('B1').textContent).toContain('North slope');
    expect(useStore.getState().archiveSelection).toEqual([]);
    expect((await real.listAcquisitions({ campaignId: 'c1' })).map((a) => a.samplingPoint).sort()).toEqual(['A1', 'A2', 'B1']);
    await waitFor(() => expect(useStore.getState().campaignAcquisitions.c1).toHaveLength(3));

    fireEvent.click(box('Select Solfatara · A1'));
    fireEvent.click(button('Assign'));
    // The picker ticks the campaign the selection belongs to.
    expect(within(screen.getByRole('listbox')).getByRole('option', { name: 'North slope' }).getAttribute('aria-selected')).toBe('true');
    fireEvent.click(within(screen.getByRole('listbox')).getByRole('option', { name: 'Unassigned' }));
    await waitFor(() => expect(row('A1').querySelector('[data-chip=flag]')).toBeNull());
    expect((await real.getAcquisition(useStore.getState().archiveAcquisitions[3].id))!.campaignId).toBeNull();
  });

  test.each([
    { filter: 'East', row: 'Pisciarelli · B2', choice: 'North slope', titles: [], count: '0 saved' },
    { filter: 'East', row: 'Pisciarelli · B2', choice: 'Unassigned', titles: [], count: '0 saved' },
    { filter: 'North slope', row: 'Solfatara · A1', choice: 'North slope', titles: ['Solfatara · A1'], count: '1 saved' },
  ])('with the campaign $filter shown, assigning $row to $choice leaves what the filter lists', async ({ filter, row: name, choice, titles: expected, count }) => {
    await seed();
    await shown();
    fireEvent.click(button('Campaign'));
    fireEvent.click(within(screen.getByRole('listbox')).getByRole('option', { name: filter }));
    await waitFor(() => expect(titles()).toEqual([name]));
    assign([name], choice);
    await waitFor(() => expect(useStore.getState().archiveSelection).toEqual([]));
    expect(titles()).toEqual(expected);
    expect(screen.getByTestId('saved-count').textContent).toBe(count);
    expect(titles()).toEqual(await storedForFiltersShown());
  });

  test('a failed assignment says so and changes nothing', async () => {
    await seed();
    await shown();
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    vi.mocked(db.assignAcquisitionsToCampaign).mockRejectedValueOnce(new Error('locked'));
    fireEvent.click(box('Select Solfatara · A2'));
    fireEvent.click(button('Assign'));
    fireEvent.click(within(screen.getByRole('listbox')).getByRole('option', { name: 'East' }));
    await waitFor(() => expect(snackbar()?.kind).toBe('err'));
    expect(row('A2').querySelector('[data-chip=flag]')).toBeNull();
    expect(useStore.getState().archiveSelection).toHaveLength(1);
  });
});
