// The save dialog against the real database (sql.js over a fresh fake IndexedDB).
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { I18nextProvider } from 'react-i18next';
import { MemoryRouter } from 'react-router';
import { i18n } from '@/i18n';
import { listAcquisitions, saveAcquisition, saveCampaign } from '@/lib/db';
import { useStore } from '@/lib/store';
import type { Campaign } from '@/lib/types';
import { SaveAcquisitionModal } from '@/screens/save';
import { Snackbar } from '@/shell';
import { countPuts, deferred, freshStorage, nodeEngine, storedImage, storeImage } from '../db/helpers';
import { source, START_MS } from './fixtures';

const db = vi.hoisted(() => ({ failures: [] as Error[], held: null as Promise<void> | null }));
vi.mock('@/lib/db', async (importOriginal) => {
  const real = await importOriginal<typeof import('@/lib/db')>();
  return {
    ...real,
    saveAcquisition: vi.fn(async (a: Parameters<typeof real.saveAcquisition>[0]) => {
      const failure = db.failures.shift();
      if (failure) throw failure;
      if (db.held) await db.held;
      return real.saveAcquisition(a);
    }),
  };
});

const campaign = (over: Partial<Campaign>): Campaign => ({
  id: 'campaign-1',
  name: 'Spring grid',
  operator: 'M. Rossi',
  site: 'Solfatara',
  notes: '',
  startDate: START_MS - 86_400_000,
  endDate: null,
  status: 'active',
  params: { pattern: 'grid', rows: 2, cols: 2, pointCount: 4, spacing: 10, orientation: 0, minPerPoint: 5, centerLat: 0, centerLon: 0 },
  points: [],
  ...over,
});

/** A finished acquisition in the store, its dialog open with the instrument's sampling point. */
function finishedAcquisition(over: Parameters<typeof source>[0] = {}) {
  const { saveModalSite: _s, saveModalPt: _p, saveModalNote: _n, saveModalCampaignId: _c, saveModalSoilTemp: _t, ...run } = source(over);
  useStore.setState(run);
  useStore.getState().openSaveModal('P7');
}

function renderDialog() {
  return render(
    <I18nextProvider i18n={i18n}>
      <MemoryRouter>
        <SaveAcquisitionModal />
        <Snackbar />
      </MemoryRouter>
    </I18nextProvider>,
  );
}

const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
const type = (label: string, text: string) => fireEvent.change(field(label), { target: { value: text } });
const saveButton = () => screen.getByText('Save').closest('button')!;

beforeEach(() => {
  freshStorage();
  localStorage.clear();
  useStore.setState(useStore.getInitialState(), true);
  db.failures.length = 0;
  db.held = null;
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('the form', () => {
  it('opens with the given sampling point; Save needs a site that is not blank', async () => {
    finishedAcquisition();
    renderDialog();
    expect(screen.getByText('Save acquisition')).toBeTruthy();
    expect(field('Sampling point').value).toBe('P7');
    expect(saveButton().disabled).toBe(true);
    type('Site', '   ');
    expect(saveButton().disabled).toBe(true);
    type('Site', 'Solfatara');
    expect(saveButton().disabled).toBe(false);
    type('Sampling point', ' ');
    expect(saveButton().disabled).toBe(true);
    await act(async () => undefined);
  });

  it('hints the chamber temperature mean, or the default without a chamber reading', async () => {
    finishedAcquisition();
    const view = renderDialog();
    expect(screen.getByText('Chamber sensor mean: 21.5 °C')).toBeTruthy();
    view.unmount();
    finishedAcquisition({ acquisitionSeries: { '53aa': [{ t: 0, v: 400 }] } });
    renderDialog();
    expect(screen.getByText('No chamber reading — flux uses the default 20 °C')).toBeTruthy();
    await act(async () => undefined);
  });

  // The chamber's stream group carries floats: a NaN among them is a reading lost, not one of 0 °C.
  it.each([
    ['21 °C and a NaN', [21, NaN], 'Chamber sensor mean: 21.0 °C'],
    ['only NaN', [NaN, NaN], 'No chamber reading — flux uses the default 20 °C'],
  ])('hints the chamber mean of %s counting only the readings', async (_, readings, hint) => {
    finishedAcquisition({ acquisitionSeries: { '53aa': [{ t: 0, v: 400 }], '53b1': readings.map((v, t) => ({ t, v })) } });
    renderDialog();
    expect(screen.getByText(hint)).toBeTruthy();
    await act(async () => undefined);
  });

  it('shows the position section only when a position was recorded', async () => {
    finishedAcquisition();
    const view = renderDialog();
    expect(screen.queryByText('Position')).toBeNull();
    view.unmount();
    finishedAcquisition({ gpsPoints: [{ t: 0, lat: 40.82, lon: 14.13, alt: 95 }, { t: 1, lat: 40.821, lon: 14.131, alt: 96 }] });
    renderDialog();
    expect(screen.getByText('Position')).toBeTruthy();
    expect(screen.getByTestId('save-position').textContent).toContain('40.821000°  14.131000°  96.0 m');
    await act(async () => undefined);
  });

  it('the backdrop, the close button and Cancel close it with its fields kept; a press inside does not', async () => {
    finishedAcquisition();
    renderDialog();
    type('Site', 'Solfatara');
    fireEvent.click(screen.getByText('Save acquisition'));
    expect(useStore.getState().saveModalVisible).toBe(true);
    fireEvent.click(screen.getByTestId('save-backdrop'));
    expect(useStore.getState().saveModalVisible).toBe(false);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(useStore.getState().saveModalSite).toBe('Solfatara');

    act(() => useStore.setState({ saveModalVisible: true }));
    fireEvent.click(screen.getByText('Cancel'));
    expect(useStore.getState().saveModalVisible).toBe(false);
    act(() => useStore.setState({ saveModalVisible: true }));
    fireEvent.click(screen.getByLabelText('Cancel'));
    expect(useStore.getState().saveModalVisible).toBe(false);
    await act(async () => undefined);
  });
});

describe('saving', () => {
  it('a record saved 60 s after the start carries the start as its timestamp', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(START_MS + 4000 + 60_000);
    finishedAcquisition();
    renderDialog();
    type('Site', 'Solfatara');
    fireEvent.click(saveButton());
    expect(await screen.findByText('Saved')).toBeTruthy();
    const [stored] = await listAcquisitions();
    expect(stored.timestamp).toBe(START_MS + 4000);
    expect(stored.timestamp).not.toBe(Date.now());
  });

  it('stores the record built from the store, then shows the done view; Done closes the dialog', async () => {
    finishedAcquisition({ chartIntegByStream: { '53aa': { start: 2, end: 8 } } });
    renderDialog();
    type('Site', '  Solfatara ');
    type('Sampling point', ' P8 ');
    type('Note', 'windy');
    type('Soil temperature (external probe)', '18,4');
    fireEvent.click(saveButton());
    const done = await screen.findByTestId('save-done');
    expect(done.textContent).toContain('Saved');
    expect(done.textContent).toContain('Solfatara · P8');
    expect(done.textContent).toContain(new Date(START_MS + 4000).toLocaleString());

    const all = await listAcquisitions();
    expect(all).toHaveLength(1);
    expect(all[0]).toMatchObject({ site: 'Solfatara', samplingPoint: 'P8', note: 'windy', acTemperatures: [18.4] });
    expect(all[0].data['ext-temp']).toEqual([{ t: 0, v: 18.4 }]);
    expect(all[0].regressions['53aa']).toMatchObject({ numPoints: 7 });
    expect(all[0].rangeStart['53aa']).toBe(2);
    expect(useStore.getState().acquisitionSaved).toBe(true);

    fireEvent.click(screen.getByText('Done'));
    expect(useStore.getState().saveModalVisible).toBe(false);
  });

  it('readings recorded while the record is being stored are a new unsaved acquisition, not lost in the saved one', async () => {
    finishedAcquisition({ chartIntegByStream: {} });
    // The instrument is acquiring again (its link came back in the same cycle).
    useStore.setState({ sensorMode: 'acquiring' });
    const store = deferred();
    db.held = store.promise;
    renderDialog();
    type('Site', 'Solfatara');
    const calls = vi.mocked(saveAcquisition).mock.calls.length;
    fireEvent.click(saveButton());
    await waitFor(() => expect(vi.mocked(saveAcquisition).mock.calls.length).toBe(calls + 1));
    act(() => useStore.getState().recordReadings({ '53aa': 999 }));
    store.resolve();
    expect(await screen.findByText('Saved')).toBeTruthy();

    const [stored] = await listAcquisitions();
    expect(stored.data['53aa']).toHaveLength(10);
    const s = useStore.getState();
    expect(s.acquisitionSaved).toBe(false);
    expect(s.acquisitionSeries['53aa']).toEqual([{ t: 0, v: 999 }]);
  });

  it('double-clicking Save stores one record', async () => {
    finishedAcquisition();
    renderDialog();
    type('Site', 'Solfatara');
    const button = saveButton();
    fireEvent.click(button);
    fireEvent.click(button);
    fireEvent.click(saveButton());
    await screen.findByText('Saved');
    await act(async () => undefined);
    expect(await listAcquisitions()).toHaveLength(1);
  });

  it('a failed save shows the error, keeps the dialog and its fields, and a second press saves', async () => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    db.failures.push(new Error('disk full'));
    finishedAcquisition();
    renderDialog();
    type('Site', 'Solfatara');
    fireEvent.click(saveButton());
    expect(await screen.findByText('Failed to save. Please try again.')).toBeTruthy();
    expect(screen.getByTestId('snackbar').getAttribute('data-kind')).toBe('err');
    expect(logged).toHaveBeenCalledWith('saveAcquisition failed:', expect.objectContaining({ message: 'disk full' }));
    expect(screen.getByRole('dialog')).toBeTruthy();
    expect(field('Site').value).toBe('Solfatara');
    expect(useStore.getState().acquisitionSaved).toBe(false);
    expect(await listAcquisitions()).toHaveLength(0);

    await waitFor(() => expect(saveButton().disabled).toBe(false));
    fireEvent.click(saveButton());
    expect(await screen.findByText('Saved')).toBeTruthy();
    expect(await listAcquisitions()).toHaveLength(1);
  });

  it('a save whose image cannot be stored says so, stores nothing, and saved again after an edit stores one record', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    finishedAcquisition();
    renderDialog();
    await listAcquisitions(); // the database is open
    countPuts().failNext();
    type('Site', 'Solfatara');
    type('Note', 'windy');
    fireEvent.click(saveButton());
    expect(await screen.findByText('The acquisition could not be stored, so nothing was saved. Please try again.')).toBeTruthy();
    expect(await listAcquisitions()).toHaveLength(0);
    expect(useStore.getState().acquisitionSaved).toBe(false);

    type('Note', 'windy, wet ground');
    await waitFor(() => expect(saveButton().disabled).toBe(false));
    fireEvent.click(saveButton());
    expect(await screen.findByText('Saved')).toBeTruthy();
    expect((await listAcquisitions()).map((a) => a.note)).toEqual(['windy, wet ground']);
  });

  it('with an unreadable archive it says so, in the form and when Save is pressed', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const idb = freshStorage();
    await storeImage(idb, new TextEncoder().encode('not a database'.repeat(100)));
    finishedAcquisition();
    renderDialog();
    expect((await screen.findByTestId('save-archive-unreadable')).textContent).toBe('The saved archive could not be read.');
    type('Site', 'Solfatara');
    fireEvent.click(saveButton());
    await waitFor(() => expect(screen.getByTestId('snackbar').textContent).toContain('The saved archive could not be read.'));
    expect(useStore.getState().acquisitionSaved).toBe(false);
  });

  it('says it is opening the archive until the campaigns arrive, then proposes the active one', async () => {
    await saveCampaign(campaign({}));
    const image = (await storedImage(globalThis.indexedDB))!;
    const engine = deferred<Awaited<ReturnType<typeof nodeEngine>>>();
    await storeImage(freshStorage(() => engine.promise), image);
    finishedAcquisition();
    renderDialog();
    expect(screen.getByTestId('save-archive-loading').textContent).toBe('Opening the archive…');
    expect(useStore.getState().saveModalCampaignId).toBe('');
    engine.resolve(await nodeEngine());
    await waitFor(() => expect(screen.queryByTestId('save-archive-loading')).toBeNull());
    // The proposal follows in the effect after the render that ends the loading state.
    await waitFor(() => expect(useStore.getState().saveModalCampaignId).toBe('campaign-1'));
  });

  it('proposes the active campaign, stores it with the record and reloads the campaign acquisitions', async () => {
    await saveCampaign(campaign({ id: 'campaign-old', name: 'Old', status: 'paused' }));
    await saveCampaign(campaign({}));
    finishedAcquisition();
    renderDialog();
    await waitFor(() => expect(useStore.getState().campaignsLoaded).toBe(true));
    // Opened again now that the campaigns are known.
    act(() => useStore.getState().closeSaveModal());
    act(() => useStore.getState().openSaveModal('P7'));
    await waitFor(() => expect(useStore.getState().saveModalCampaignId).toBe('campaign-1'));
    expect(screen.getByText('Spring grid')).toBeTruthy();

    type('Site', 'Solfatara');
    fireEvent.click(saveButton());
    await screen.findByText('Saved');
    const [stored] = await listAcquisitions();
    expect(stored.campaignId).toBe('campaign-1');
    await waitFor(() => expect(useStore.getState().campaignAcquisitions['campaign-1']?.map((a) => a.id)).toEqual([stored.id]));
  });
});
