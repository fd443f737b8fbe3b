import { act, cleanup, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { pointColor } from '@/lib/campaign';
import { strToU8, zipSync } from 'fflate';
import * as db from '@/lib/db';
import { readBackup, storeBackup } from '@/lib/export';
import { useSettingsStore } from '@/lib/settings';
import { useStore } from '@/lib/store';
import { etrexOperation, runExclusive } from '@/lib/store/deviceOperation';
import type { Campaign, CampaignParams, CampaignStatus } from '@/lib/types';
import CampaignRoute from '@/routes/campaign/[id]';
import { CampaignServicesContext, type UploadPlanToEtrex } from '@/screens/campaign';
import { populationStdDev } from '@/screens/campaign/campaignDetail';
import { acquisition, freshStorage } from '../db/helpers';
import { fakeMapFactory } from '../support/fakeMap';
import { renderCampaignRoutes, resetCampaignStore } from './render';

const grid: CampaignParams = { pattern: 'grid', rows: 3, cols: 4, pointCount: 8, spacing: 25, orientation: 0, minPerPoint: 8, centerLat: 45, centerLon: 9 };
const campaign = (id: string, over: Partial<Campaign> = {}): Campaign => ({
  id, name: `Campaign ${id}`, operator: '', site: 'Solfatara', notes: '', startDate: 1000, endDate: null, status: 'draft', params: grid, points: [], ...over,
});
const reg = (slope: number) => ({ '53a4': { slope, intercept: 0, r2: 1, numPoints: 2 } });

beforeEach(() => {
  freshStorage();
  resetCampaignStore();
  useSettingsStore.setState({ fluxUnit: 'g/m²/d' });
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

async function open(id: string, upload: UploadPlanToEtrex = vi.fn(async () => null)) {
  const fake = fakeMapFactory();
  const view = renderCampaignRoutes(fake, `/campaign/${id}`, {
    campaign: (
      <CampaignServicesContext.Provider value={{ uploadPlanToEtrex: upload }}>
        <CampaignRoute />
      </CampaignServicesContext.Provider>
    ),
  });
  await screen.findByTestId('campaign-body');
  return { fake, ...view };
}

const buttonNames = () => within(screen.getByTestId('campaign-body')).queryAllByRole('button').map((b) => b.textContent);
const statusIn = async (id: string) => (await db.listCampaigns()).find((c) => c.id === id)!;

describe('Campaign screen', () => {
  it('a campaign not found shows only a dash', async () => {
    renderCampaignRoutes(fakeMapFactory(), '/campaign/nope', { campaign: <CampaignRoute /> });
    await waitFor(() => expect(useStore.getState().campaignsLoaded).toBe(true));
    expect(screen.getByText('—')).toBeTruthy();
    expect(screen.queryByTestId('campaign-body')).toBeNull();
  });

  it.each<[CampaignStatus, string[]]>([
    ['draft', ['Start campaign']],
    ['active', ['Pause', 'Complete', 'Navigate to next point']],
    ['paused', ['Resume', 'Complete']],
    ['completed', ['Reopen']],
  ])('%s: the buttons %j, then Delete', async (status, buttons) => {
    await db.saveCampaign(campaign('c', { status }));
    await open('c');
    await waitFor(() => expect(buttonNames()).toEqual([...buttons, 'Delete campaign']));
    expect(screen.getByTestId('status-badge').textContent).toBe(`${{ draft: 'Draft', active: 'Active', paused: 'Paused', completed: 'Completed' }[status]} · Solfatara`);
  });

  it('starting pauses the other active campaign; complete stamps the end date, reopen clears it', async () => {
    await db.saveCampaign(campaign('a', { status: 'active' }));
    await db.saveCampaign(campaign('b'));
    await open('b');
    fireEvent.click(await screen.findByRole('button', { name: 'Start campaign' }));
    await screen.findByRole('button', { name: 'Complete' });
    expect([(await statusIn('a')).status, (await statusIn('b')).status]).toEqual(['paused', 'active']);
    expect(useStore.getState().campaigns.map((c) => [c.id, c.status])).toEqual(expect.arrayContaining([['a', 'paused'], ['b', 'active']]));
    fireEvent.click(screen.getByRole('button', { name: 'Complete' }));
    await screen.findByRole('button', { name: 'Reopen' });
    expect((await statusIn('b')).endDate).toEqual(expect.any(Number));
    fireEvent.click(screen.getByRole('button', { name: 'Reopen' }));
    await screen.findByRole('button', { name: 'Pause' });
    expect((await statusIn('b')).endDate).toBeNull();
  });

  it('statistics, colours and rows: no flux gives a dash, 0, 0 is listed but not mapped', async () => {
    await db.saveCampaign(campaign('c', { status: 'active' }));
    // Newest first in the store: D (no flux), C (at 0, 0), B (slope 3), A (slope 1).
    await db.saveAcquisition(acquisition({ campaignId: 'c', samplingPoint: 'A1', regressions: reg(1), timestamp: 1 }));
    await db.saveAcquisition(acquisition({ campaignId: 'c', samplingPoint: 'A2', regressions: reg(3), timestamp: 2, latitude: 40.801 }));
    await db.saveAcquisition(acquisition({ campaignId: 'c', samplingPoint: 'A3', regressions: reg(2), timestamp: 3, latitude: 0, longitude: 0 }));
    await db.saveAcquisition(acquisition({ campaignId: 'c', samplingPoint: 'A4', regressions: {}, timestamp: 4 }));
    const { fake } = await open('c');
    await waitFor(() => expect(screen.getAllByTestId('acquisition-row')).toHaveLength(4));
    const rows = screen.getAllByTestId('acquisition-row');
    expect(rows.map((r) => r.querySelector('span:nth-child(2)')!.textContent)).toEqual(['A4', 'A3', 'A2', 'A1']);
    const fluxes = screen.getAllByTestId('acquisition-flux').map((f) => f.textContent);
    expect(fluxes[0]).toBe('—');
    expect(fluxes.slice(1).every((f) => /^\d+\.\d$/.test(f!))).toBe(true);
    const dots = screen.getAllByTestId('acquisition-dot').map((d) => d.dataset.color);
    expect(dots).toEqual([0, 1, 2, 3].map(pointColor));

    await waitFor(() => expect(fake.maps).toHaveLength(1));
    fake.loadStyle();
    expect(fake.last().init.interactive).toBe(true);
    const mapped = (fake.last().data.get('flux-points')!.features as { properties: { color: string } }[]).map((f) => f.properties.color);
    // A2 and A1 are mapped, in their rows' colours; A3 at 0, 0 and A4 without flux are not.
    expect(mapped).toEqual([pointColor(2), pointColor(3)]);

    const box = (label: string) => within(screen.getByText(label).closest('div')!.parentElement!);
    const mean = Number(box('Mean').getByText(/^\d/).textContent);
    expect(box('Count').getByText(/^\d/).textContent).toBe('2');
    // Fluxes k and 3k: mean 2k, population standard deviation k.
    expect(Number(box('Std dev').getByText(/^\d/).textContent)).toBeCloseTo(mean / 2, 0);
    expect(populationStdDev([1, 3], { min: 1, max: 3, mean: 2, count: 2 })).toBe(1);
    expect(populationStdDev([], null)).toBe(0);
  });

  it('the map switches keep one map for the method and the points; the style makes a new one', async () => {
    await db.saveCampaign(campaign('c'));
    await db.saveAcquisition(acquisition({ campaignId: 'c' }));
    const { fake } = await open('c');
    await waitFor(() => expect(fake.maps).toHaveLength(1));
    fireEvent.click(screen.getByRole('tab', { name: 'Contour' }));
    fireEvent.click(screen.getByRole('button', { name: 'Points' }));
    expect(useStore.getState()).toMatchObject({ campaignSurface: 'contour', campaignShowPoints: false });
    expect(fake.maps).toHaveLength(1);
    fireEvent.click(screen.getByRole('tab', { name: 'Streets' }));
    await waitFor(() => expect(fake.live().map((m) => m.init.style)).toEqual(['streets']));
    expect(useStore.getState().campaignMapStyle).toBe('streets');
  });

  describe('Send plan', () => {
    const device = { id: 'AA:BB', name: 'eTrex 32x', rssi: -50 };
    it.each<[string, { served: number; finished: boolean } | null, string, string]>([
      ['all 12', { served: 12, finished: true }, 'Uploaded 12 waypoints to the eTrex', 'ok'],
      ['5 of 12', { served: 5, finished: false }, 'eTrex accepted 5 of 12 waypoints', 'ok'],
      ['none', { served: 0, finished: true }, 'eTrex accepted 0 of 12 waypoints', 'err'],
      ['a failure', null, 'Could not upload the plan to the eTrex', 'err'],
    ])('%s served', async (_name, answer, message, kind) => {
      await db.saveCampaign(campaign('c'));
      useStore.setState({ gpsSavedDevice: device });
      let release!: () => void;
      const upload = vi.fn<UploadPlanToEtrex>(() => new Promise((r) => (release = () => r(answer))));
      await open('c', upload);
      const send = await screen.findByRole('button', { name: 'Send plan to eTrex' });
      fireEvent.click(send);
      fireEvent.click(send);
      expect(useStore.getState().snackbar).toEqual({ message: 'Uploading plan to eTrex…', kind: 'info' });
      expect(upload).toHaveBeenCalledTimes(1);
      const [sentDevice, points, id, name] = upload.mock.calls[0];
      expect([sentDevice, id, name]).toEqual([device, 'c', 'Campaign c']);
      expect(points.map((p) => p.name)).toEqual(['A1', 'A2', 'A3', 'A4', 'B1', 'B2', 'B3', 'B4', 'C1', 'C2', 'C3', 'C4']);
      await act(async () => release());
      expect(useStore.getState().snackbar).toEqual({ message, kind });
    });

    it('a press while another eTrex operation runs, before the button shows it, starts nothing and says nothing', async () => {
      await db.saveCampaign(campaign('c'));
      useStore.setState({ gpsSavedDevice: device });
      // The upload as the service runs it: refused while another operation on the handheld holds it.
      const upload = vi.fn<UploadPlanToEtrex>(() => runExclusive(etrexOperation, null, async () => ({ served: 12, finished: true })));
      await open('c', upload);
      const send = await screen.findByRole('button', { name: 'Send plan to eTrex' });
      let release!: () => void;
      // A download starts and the press comes before the screen has drawn the busy button.
      void runExclusive(etrexOperation, null, () => new Promise<void>((r) => (release = r)));
      fireEvent.click(send);
      await act(async () => undefined);
      expect(useStore.getState().snackbar).toBeNull();
      expect(upload).not.toHaveBeenCalled();
      await act(async () => release());
      expect(useStore.getState().gpsConnecting).toBe(false);
      fireEvent.click(screen.getByRole('button', { name: 'Send plan to eTrex' }));
      await waitFor(() => expect(useStore.getState().snackbar).toEqual({ message: 'Uploaded 12 waypoints to the eTrex', kind: 'ok' }));
      expect(upload).toHaveBeenCalledTimes(1);
    });

    it.each<[string, Partial<CampaignParams>, boolean]>([
      ['free', { pattern: 'free' }, false],
      ['unplaced', { centerLat: 0, centerLon: 0 }, false],
      ['over the limit', { rows: 62, cols: 999 }, false],
      ['a placed grid', {}, true],
    ])('%s: Send plan shown %s', async (_name, patch, shown) => {
      await db.saveCampaign(campaign('c', { params: { ...grid, ...patch } }));
      useStore.setState({ gpsSavedDevice: device });
      await open('c');
      await waitFor(() => expect(buttonNames()).toContain('Delete campaign'));
      expect(buttonNames().includes('Send plan to eTrex')).toBe(shown);
      if (patch.rows === 62) expect(screen.getByRole('alert').textContent).toBe('This plan has 61938 points, more than the 10000 a plan can have.');
    });

    it('without a remembered eTrex there is no Send plan', async () => {
      await db.saveCampaign(campaign('c'));
      await open('c');
      await waitFor(() => expect(buttonNames()).toContain('Delete campaign'));
      expect(buttonNames()).not.toContain('Send plan to eTrex');
    });
  });

  describe('Delete', () => {
    async function seed() {
      await db.saveCampaign(campaign('c'));
      await db.saveCampaign(campaign('other'));
      await db.saveAcquisition(acquisition({ campaignId: 'c', samplingPoint: 'A1' }));
      await db.saveAcquisition(acquisition({ campaignId: 'c', samplingPoint: 'A2' }));
      await db.saveAcquisition(acquisition({ campaignId: 'other', samplingPoint: 'X1' }));
    }
    const stored = async () => (await db.listAcquisitions()).map((a) => `${a.samplingPoint}:${a.campaignId}`).sort();

    async function deleteWith(switchOn: boolean) {
      const { router } = await open('c');
      await waitFor(() => expect(screen.getAllByTestId('acquisition-row')).toHaveLength(2));
      fireEvent.click(screen.getByRole('button', { name: 'Delete campaign' }));
      const dialog = within(screen.getByRole('dialog'));
      expect(dialog.getByText('Delete this campaign?')).toBeTruthy();
      const toggle = dialog.getByRole('switch');
      expect(toggle.getAttribute('aria-checked')).toBe('false');
      expect(dialog.getByText('Also delete 2 linked acquisitions')).toBeTruthy();
      if (switchOn) fireEvent.click(toggle);
      fireEvent.click(dialog.getByRole('button', { name: 'Delete' }));
      return router;
    }

    it('with the switch off keeps the acquisitions, unassigned, and goes back', async () => {
      await seed();
      const router = await deleteWith(false);
      await waitFor(() => expect(router.state.location.pathname).toBe('/campaigns'));
      expect(await stored()).toEqual(['A1:null', 'A2:null', 'X1:other']);
      expect((await db.listCampaigns()).map((c) => c.id)).toEqual(['other']);
    });

    it('with the switch on deletes them too', async () => {
      await seed();
      const router = await deleteWith(true);
      await waitFor(() => expect(router.state.location.pathname).toBe('/campaigns'));
      expect(await stored()).toEqual(['X1:other']);
      expect(useStore.getState().campaigns.map((c) => c.id)).toEqual(['other']);
    });

    it("a failing DELETE of the campaign leaves every acquisition and the dialog open", async () => {
      await seed();
      const database = await db.getDb();
      await database.runAsync("CREATE TRIGGER refuse_delete BEFORE DELETE ON campaigns BEGIN SELECT RAISE(ABORT, 'delete refused'); END");
      vi.spyOn(console, 'error').mockImplementation(() => undefined);
      await deleteWith(true);
      await waitFor(() => expect(console.error).toHaveBeenCalled());
      expect(await stored()).toEqual(['A1:c', 'A2:c', 'X1:other']);
      expect(screen.getByRole('dialog')).toBeTruthy();
      expect(useStore.getState().campaigns.map((c) => c.id).sort()).toEqual(['c', 'other']);
    });

    it('Cancel, the backdrop and Escape close the dialog', async () => {
      await seed();
      await open('c');
      for (const close of [
        () => fireEvent.click(screen.getByRole('button', { name: 'Cancel' })),
        () => fireEvent.click(screen.getByTestId('delete-dialog')),
        () => fireEvent.keyDown(window, { key: 'Escape' }),
      ]) {
        fireEvent.click(screen.getByRole('button', { name: 'Delete campaign' }));
        expect(screen.getByRole('dialog')).toBeTruthy();
        close();
        expect(screen.queryByRole('dialog')).toBeNull();
      }
    });
  });
});


describe('campaign ids named like properties of every object, from a backup file', () => {
  const ids = ['__proto__', 'constructor', 'toString', 'valueOf', 'hasOwnProperty'];

  it('are imported; the Campaigns screen, each campaign screen and every campaign query work after', async () => {
    const campaigns = ids.map((id, i) => campaign(id, { status: 'active', name: `Campaign ${id}`, startDate: Date.UTC(2026, 2, 5 - i) }));
    const acquisitions = ids.flatMap((id, i) => Array.from({ length: i + 1 }, (_, k) => acquisition({ campaignId: id, samplingPoint: `P${k}` })));
    const file = zipSync({ 'data.json': strToU8(JSON.stringify(acquisitions)), 'campaigns.json': strToU8(JSON.stringify(campaigns)) });
    expect(await storeBackup(readBackup(file))).toEqual({ acquisitions: acquisitions.length, campaigns: ids.length });
    const failures = vi.spyOn(console, 'error');

    renderCampaignRoutes(fakeMapFactory(), '/campaigns');
    await waitFor(() => expect(screen.queryAllByTestId('campaign-card')).toHaveLength(ids.length));
    const infos = () => screen.queryAllByTestId('card-info').map((c) => c.textContent);
    await waitFor(() => expect(infos()).toEqual(ids.map((_, i) => expect.stringMatching(new RegExp(`^Portable · ${i + 1} point`)))));
    cleanup();

    const state = useStore.getState();
    for (const [i, id] of ids.entries()) {
      expect(state.campaignAcquisitions[id]).toHaveLength(i + 1);
      expect(await db.listAcquisitions({ campaignId: id })).toHaveLength(i + 1);
      state.setCampaignParam(id, '53a4');
      expect(useStore.getState().campaignParam[id]).toBe('53a4');
    }
    // Keys that are not there read as missing, whatever their name.
    expect(useStore.getState().campaignAcquisitions.isPrototypeOf).toBeUndefined();

    await open('constructor');
    expect(screen.getAllByText('Campaign constructor').length).toBeGreaterThan(0);
    cleanup();

    await useStore.getState().setCampaignStatus('valueOf', 'completed');
    expect((await statusIn('valueOf')).status).toBe('completed');
    await useStore.getState().deleteCampaign('__proto__');
    expect((await db.listCampaigns()).map((c) => c.id).sort()).toEqual(ids.filter((id) => id !== '__proto__').sort());
    expect(useStore.getState().campaignAcquisitions.__proto__).toBeUndefined();
    expect(useStore.getState().campaignAcquisitions.toString).toHaveLength(3);
    await useStore.getState().loadCampaignAcquisitions();
    expect(Object.keys(useStore.getState().campaignAcquisitions).sort()).toEqual(ids.filter((id) => id !== '__proto__').sort());
    expect(failures).not.toHaveBeenCalled();
  });
});
