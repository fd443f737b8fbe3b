import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import type { ReactNode } from 'react';
import { I18nextProvider } from 'react-i18next';
import { OnboardingProvider } from '@/onboarding';
import { i18n } from '@/i18n';
import { startAcquisition, stopAcquisition } from '@/lib/instrument/acquisition';
import { useSettingsStore } from '@/lib/settings';
import { useStore, type InstrumentInfo, type Sensor } from '@/lib/store';
import type { Acquisition, Campaign, CampaignParams } from '@/lib/types';
import { freshStorage } from '../db/helpers';
import {
  AcquisitionHeader,
  LiveScreen,
  NextCycleCountdown,
  PENDING_TRANSITION_TIMEOUT_MS,
  requestStart,
  requestStop,
} from '@/screens/live/screen';

vi.mock('@/lib/instrument/acquisition', async (importOriginal) => ({
  ...(await importOriginal<typeof import('@/lib/instrument/acquisition')>()),
  startAcquisition: vi.fn(),
  stopAcquisition: vi.fn(),
}));

const instrument = (patch: Partial<InstrumentInfo> = {}): InstrumentInfo => ({
  name: 'TARN-1',
  model: 'TARN',
  fwVersion: '0.6.40',
  batteryPct: 0,
  operatingMode: 0,
  samplingPoint: 'P1',
  connection: 'wifi',
  rssi: null,
  address: '127.0.0.1',
  uptime: null,
  ...patch,
});

const wrap = (ui: ReactNode) =>
  render(
    <I18nextProvider i18n={i18n}>
      <OnboardingProvider>{ui}</OnboardingProvider>
    </I18nextProvider>,
  );

const header = () => wrap(<AcquisitionHeader onStart={requestStart} onStop={requestStop} onSave={() => undefined} />);
const button = (name: string) => screen.queryByRole('button', { name }) as HTMLButtonElement | null;
const pending = () => useStore.getState().acquisitionPendingTransition;

beforeEach(() => {
  // The screen's save dialog reads the campaigns; the database runs on the node build of SQLite.
  freshStorage();
  localStorage.clear();
  useStore.setState(useStore.getInitialState(), true);
  useSettingsStore.setState(useSettingsStore.getInitialState(), true);
  vi.mocked(startAcquisition).mockReset();
  vi.mocked(stopAcquisition).mockReset();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('header in fixed mode', () => {
  it('has no Start, Stop or Save and counts 1:05 / 3:00 at 65 s without a cycle duration', () => {
    useStore.setState({
      instrument: instrument({ operatingMode: 1 }),
      sensorMode: 'acquiring',
      acquisitionStartMonoMs: performance.now() - 65_000,
      cycleDurationSec: null,
    });
    header();
    expect(screen.getByTestId('elapsed').textContent).toBe('1:05 / 3:00');
    for (const name of ['Start', 'Stop', 'Save']) expect(button(name)).toBeNull();
    expect(screen.getByText('Monitoring')).toBeTruthy();
    expect(screen.getByTestId('mode-pill').textContent).toBe('Acquiring');
  });

  it('counts against the known cycle duration', () => {
    useStore.setState({
      instrument: instrument({ operatingMode: 1 }),
      sensorMode: 'warmUp',
      acquisitionStartMonoMs: performance.now() - 5_000,
      cycleDurationSec: 600,
    });
    header();
    expect(screen.getByTestId('elapsed').textContent).toBe('0:05 / 10:00');
  });
});

// The counter is a duration: first shown after a time sync moved the clock of the day, it still gives the time
// since the start.
describe('header counter and the clock of the day', () => {
  it.each([
    ['set back an hour', -3_600_000],
    ['set forward an hour', 3_600_000],
  ])('first shown 65 s into a cycle after the clock was %s, it counts 1:05 and on', (_name, jump) => {
    vi.useFakeTimers();
    useStore.setState({ instrument: instrument({ operatingMode: 1 }), sensorMode: 'acquiring', cycleDurationSec: null });
    useStore.getState().resetAcquisition();
    vi.advanceTimersByTime(30_000);
    vi.setSystemTime(Date.now() + jump);
    vi.advanceTimersByTime(35_000);
    header();
    expect(screen.getByTestId('elapsed').textContent).toBe('1:05 / 3:00');
    act(() => vi.advanceTimersByTime(1000));
    expect(screen.getByTestId('elapsed').textContent).toBe('1:06 / 3:00');
  });
});

describe('header controls', () => {
  it.each([
    ['paused', null, ['Start'], false],
    ['acquiring', null, ['Stop'], false],
    ['warmUp', null, [], false],
    ['paused', 'starting', ['Start'], true],
    ['acquiring', 'stopping', ['Stop'], true],
  ] as const)('mode %s, pending %s: shows %o, disabled %s', (mode, transition, shown, disabled) => {
    useStore.setState({ instrument: instrument(), sensorMode: mode, acquisitionPendingTransition: transition });
    header();
    for (const name of ['Start', 'Stop']) {
      const b = button(name);
      expect(Boolean(b)).toBe((shown as readonly string[]).includes(name));
      if (b) expect(b.disabled).toBe(disabled);
    }
  });

  it('Save only when not busy, with samples and not saved', () => {
    useStore.setState({ instrument: instrument(), sensorMode: 'paused', acquisitionSeries: { '53aa': [{ t: 0, v: 1 }] } });
    header();
    expect(button('Save')!.disabled).toBe(false);
    act(() => useStore.setState({ acquisitionSaved: true }));
    expect(button('Save')!.disabled).toBe(true);
    act(() => useStore.setState({ acquisitionSaved: false, sensorMode: 'acquiring' }));
    expect(button('Save')!.disabled).toBe(true);
  });
});

describe('pending start and stop', () => {
  it('while starting both buttons are disabled; the mode turning to warmUp clears it', () => {
    useStore.setState({ instrument: instrument(), sensorMode: 'liveData', acquisitionPendingTransition: 'starting' });
    header();
    expect(button('Start')!.disabled).toBe(true);
    act(() => useStore.getState().setSensorMode('warmUp'));
    expect(pending()).toBeNull();
    // Once the cycle runs, Stop is offered and usable.
    act(() => useStore.getState().setSensorMode('acquiring'));
    expect(button('Stop')!.disabled).toBe(false);
  });

  it('a stopping transition clears once the mode leaves acquiring', () => {
    useStore.setState({ instrument: instrument(), sensorMode: 'acquiring', acquisitionPendingTransition: 'stopping' });
    header();
    expect(button('Stop')!.disabled).toBe(true);
    act(() => useStore.getState().setSensorMode('endCleaning'));
    expect(pending()).toBeNull();
  });

  it('a start the link refuses clears starting at once and Start works again', async () => {
    vi.mocked(startAcquisition).mockResolvedValue(false);
    useStore.setState({ instrument: instrument(), sensorMode: 'paused' });
    header();
    await act(async () => fireEvent.click(button('Start')!));
    expect(startAcquisition).toHaveBeenCalledTimes(1);
    expect(pending()).toBeNull();
    expect(button('Start')!.disabled).toBe(false);
  });

  it('a start that throws clears starting too', async () => {
    vi.mocked(startAcquisition).mockRejectedValue(new Error('link down'));
    useStore.setState({ instrument: instrument(), sensorMode: 'paused' });
    header();
    await act(async () => fireEvent.click(button('Start')!));
    expect(pending()).toBeNull();
  });

  it('a refused stop clears stopping at once', async () => {
    vi.mocked(stopAcquisition).mockResolvedValue(false);
    useStore.setState({ instrument: instrument(), sensorMode: 'acquiring' });
    header();
    await act(async () => fireEvent.click(button('Stop')!));
    expect(pending()).toBeNull();
    expect(button('Stop')!.disabled).toBe(false);
  });

  it('a start the instrument never follows clears after 15000 ms and Start works again', async () => {
    vi.useFakeTimers();
    vi.mocked(startAcquisition).mockResolvedValue(true);
    useStore.setState({ instrument: instrument(), sensorMode: 'paused' });
    header();
    await act(async () => fireEvent.click(button('Start')!));
    expect(pending()).toBe('starting');
    expect(button('Start')!.disabled).toBe(true);
    await act(async () => vi.advanceTimersByTime(PENDING_TRANSITION_TIMEOUT_MS - 1));
    expect(pending()).toBe('starting');
    await act(async () => vi.advanceTimersByTime(1));
    expect(pending()).toBeNull();
    expect(button('Start')!.disabled).toBe(false);
    await act(async () => fireEvent.click(button('Start')!));
    expect(startAcquisition).toHaveBeenCalledTimes(2);
  });

  it('a start the instrument follows leaves the time bound unarmed', async () => {
    vi.useFakeTimers();
    vi.mocked(startAcquisition).mockResolvedValue(true);
    useStore.setState({ instrument: instrument(), sensorMode: 'paused' });
    header();
    await act(async () => fireEvent.click(button('Start')!));
    act(() => useStore.getState().setSensorMode('warmUp'));
    expect(pending()).toBeNull();
    // A later stop request is not cut short by the earlier start's bound.
    act(() => useStore.setState({ sensorMode: 'acquiring', acquisitionPendingTransition: 'stopping' }));
    await act(async () => vi.advanceTimersByTime(PENDING_TRANSITION_TIMEOUT_MS - 1000));
    expect(pending()).toBe('stopping');
  });
});

describe('next-cycle countdown', () => {
  it('renders nothing without a next cycle, else the time left', () => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date(2025, 0, 2, 10, 0, 0));
    const { container } = wrap(<NextCycleCountdown variant="inline" />);
    expect(container.textContent).toBe('');
    act(() => useStore.setState({ cycleNextTime: Math.floor(Date.now() / 1000) + 90 }));
    expect(screen.getByTestId('next-cycle').textContent).toBe('Next cycle in 1:30');
    act(() => vi.advanceTimersByTime(2000));
    expect(screen.getByTestId('next-cycle').textContent).toBe('Next cycle in 1:28');
    act(() => vi.advanceTimersByTime(200_000));
    expect(screen.getByTestId('next-cycle').textContent).toBe('Next cycle in 0:00');
  });

  it('box form shows the label and the time left', () => {
    useStore.setState({ cycleNextTime: Math.floor(Date.now() / 1000) + 65 });
    wrap(<NextCycleCountdown />);
    const box = screen.getByTestId('next-cycle').textContent!;
    expect(box.startsWith('Next cycle')).toBe(true);
    expect(box).toMatch(/in 1:0[45]$/);
  });
});

describe('live screen', () => {
  // The mounted save dialog loads the campaigns; no database is needed for what these cases check.
  beforeEach(() => useStore.setState({ loadCampaigns: async () => undefined }));

  const sensor = (id: string, patch: Partial<Sensor> = {}): Sensor => ({
    id,
    name: `S${id}`,
    unit: 'ppm',
    value: 410,
    status: 'ok',
    trend: null,
    desc: '',
    kind: 'rec',
    ...patch,
  });

  it('without a visible stream shows "No active sensors" and no statistics', () => {
    useStore.setState({ instrument: instrument(), sensors: [sensor('a', { hidden: true })] });
    wrap(<LiveScreen />);
    expect(screen.getByText('No active sensors')).toBeTruthy();
    expect(screen.queryByText('Current')).toBeNull();
    expect(screen.queryByText('Min')).toBeNull();
  });

  it('shows the statistics of the displayed rec stream with one sample', () => {
    useStore.setState({
      instrument: instrument(),
      sensors: [sensor('a', { value: 12.5 })],
      acquisitionSeries: { a: [{ t: 0, v: 12.5 }] },
      chartSoloId: 'a',
    });
    wrap(<LiveScreen />);
    expect(screen.getByText('Std dev')).toBeTruthy();
    expect(screen.getAllByText('12.50').length).toBeGreaterThanOrEqual(3);
    expect(screen.getAllByText('—').length).toBeGreaterThanOrEqual(1);
  });

  it('Save proposes the active campaign\'s first planned point not sampled yet, else the instrument\'s point', async () => {
    useStore.setState({ instrument: instrument({ samplingPoint: 'P7' }), sensors: [sensor('a')], acquisitionSeries: { a: [{ t: 0, v: 1 }] } });
    wrap(<LiveScreen />);
    // The dialog's own loads ran at mount; loads queued after them end after them, so nothing overwrites the
    // campaigns set below.
    await act(async () => {
      await useStore.getState().loadCampaigns();
      await useStore.getState().loadCampaignAcquisitions();
    });
    const plan: CampaignParams = { pattern: 'grid', rows: 2, cols: 2, pointCount: 4, spacing: 10, orientation: 0, minPerPoint: 8, centerLat: 45, centerLon: 7 };
    const campaign = (id: string, status: Campaign['status'], startDate: number): Campaign => ({
      id, name: id, operator: '', site: '', notes: '', startDate, endDate: null, status, params: plan, points: [],
    });
    const sampled = (point: string) => ({ samplingPoint: point }) as Acquisition;
    const cases: [Campaign[], Record<string, Acquisition[]>, string][] = [
      // the newest active campaign leads; A1 and A2 are done, so B1 is next
      [[campaign('old', 'active', 1), campaign('new', 'active', 2)], { new: [sampled('A1'), sampled('A2')] }, 'B1'],
      // every point sampled, or no active campaign: the instrument's own point
      [[campaign('new', 'active', 2)], { new: ['A1', 'A2', 'B1', 'B2'].map(sampled) }, 'P7'],
      [[campaign('paused', 'paused', 2)], {}, 'P7'],
    ];
    for (const [campaigns, campaignAcquisitions, expected] of cases) {
      act(() => useStore.setState({ instrument: instrument({ samplingPoint: 'P7' }), campaigns, campaignAcquisitions }));
      fireEvent.click(button('Save')!);
      expect(useStore.getState().saveModalPt).toBe(expected);
      act(() => useStore.getState().closeSaveModal());
    }
  });

  it('Save opens the dialog with the instrument sampling point; full screen hides and restores the content', () => {
    useStore.setState({
      instrument: instrument({ samplingPoint: 'P7' }),
      sensors: [sensor('a')],
      acquisitionSeries: { a: [{ t: 0, v: 1 }] },
      cycleNextTime: Math.floor(Date.now() / 1000) + 30,
    });
    wrap(<LiveScreen />);
    fireEvent.click(button('Save')!);
    expect(useStore.getState().saveModalVisible).toBe(true);
    expect(useStore.getState().saveModalPt).toBe('P7');
    act(() => useStore.getState().closeSaveModal());
    expect(screen.getByTestId('next-cycle')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'fullscreen' }));
    expect(screen.getByTestId('live-fullscreen')).toBeTruthy();
    expect(screen.queryByTestId('next-cycle')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'exit fullscreen' }));
    expect(screen.queryByTestId('live-fullscreen')).toBeNull();
    expect(screen.getByTestId('next-cycle')).toBeTruthy();
  });
});
