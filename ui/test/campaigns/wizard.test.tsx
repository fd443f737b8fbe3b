import { act, cleanup, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import * as db from '@/lib/db';
import { useStore } from '@/lib/store';
import { durationText, readNumber, INITIAL_FORM, buildCampaign } from '@/screens/campaigns/wizardForm';
import { freshStorage } from '../db/helpers';
import { fakeMapFactory } from '../support/fakeMap';
import { stubGeolocation } from '../map/render';
import { renderCampaignRoutes, resetCampaignStore } from './render';

beforeEach(() => {
  freshStorage();
  resetCampaignStore();
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

/** The last button of that name: the footer's where the header has one too. */
const button = (name: string) => screen.getAllByRole('button', { name }).at(-1) as HTMLButtonElement;
/** The footer's right button (Next or Create). */
const rightButton = () => {
  const all = screen.getAllByRole('button', { name: /^(Next|Create campaign)$/ });
  return all[all.length - 1] as HTMLButtonElement;
};
const press = (name: string, times = 1) => {
  for (let i = 0; i < times; i++) fireEvent.click(button(name));
};
const stepValue = (label: string) => within(screen.getByRole('group', { name: label })).getByTestId('step-value').firstChild!.textContent;
const statValue = (label: string) => {
  const box = within(screen.getByTestId('estimate')).getByText(label).closest('div')!.parentElement!;
  return box.textContent!.slice(label.length);
};

async function openWizard() {
  const fake = fakeMapFactory();
  const view = renderCampaignRoutes(fake, '/campaign-new');
  await screen.findByTestId('wizard-step-1');
  return { fake, ...view };
}

async function toPlanStep(name = 'North slope') {
  const view = await openWizard();
  fireEvent.change(screen.getByLabelText('Campaign name'), { target: { value: name } });
  fireEvent.click(rightButton());
  await screen.findByTestId('wizard-step-2');
  return view;
}

describe('the form', () => {
  it.each([
    [96, '1h 36m'],
    [120, '2h'],
    [40, '40m'],
    [60, '1h'],
    [0, '0m'],
  ])('%i minutes read %s', (m, text) => expect(durationText(m)).toBe(text));

  it.each([
    ['', 'spacing', 5],
    ['abc', 'rows', 3],
    ['0', 'minPerPoint', 8],
    ['12', 'cols', 12],
  ] as const)('%j as %s reads %i', (text, field, value) => {
    expect(readNumber({ ...INITIAL_FORM, [field]: text }, field)).toBe(value);
  });

  it('brings a negative orientation into 0 to 359 and trims the texts', () => {
    const c = buildCampaign({ ...INITIAL_FORM, name: '  A  ', notes: ' n ', orientation: '-15' }, 5);
    expect(c).toMatchObject({ name: 'A', notes: 'n', startDate: 5, status: 'draft', endDate: null, points: [] });
    expect(c.params.orientation).toBe(345);
  });
});

describe('New campaign wizard', () => {
  it('a blank name stays on Basics with "Name is required" until a letter is typed', async () => {
    await openWizard();
    fireEvent.change(screen.getByLabelText('Campaign name'), { target: { value: '   ' } });
    fireEvent.click(rightButton());
    expect(await screen.findByText('Name is required')).toBeTruthy();
    expect(screen.getByTestId('wizard-step-1')).toBeTruthy();
    fireEvent.change(screen.getByLabelText('Campaign name'), { target: { value: '  N' } });
    expect(screen.queryByText('Name is required')).toBeNull();
  });

  it.each([
    ['granted', () => ({ lat: 45.123456, lon: 9.987654 }), '45.12346, 9.98765'],
    ['refused', () => 1, 'Typed'],
    ['timed out', () => 3, 'Typed'],
  ])('the site position button, %s', async (_name, answer, site) => {
    const geo = stubGeolocation(answer as () => { lat: number; lon: number } | number);
    await openWizard();
    const field = screen.getByLabelText('Site / Location') as HTMLInputElement;
    fireEvent.change(field, { target: { value: 'Typed' } });
    const locate = screen.getByRole('button', { name: 'Site / Location ⌖' });
    fireEvent.click(locate);
    fireEvent.click(locate);
    expect(geo.pendingCount()).toBe(1);
    await act(async () => geo.answerPending());
    await waitFor(() => expect(locate.getAttribute('aria-busy')).toBeNull());
    expect(field.value).toBe(site);
    geo.remove();
  });

  it('Cancel on Basics leaves for the campaigns; Back on Plan keeps the form', async () => {
    const { router } = await toPlanStep('Kept');
    press('Back');
    expect((screen.getByLabelText('Campaign name') as HTMLInputElement).value).toBe('Kept');
    press('Cancel');
    await waitFor(() => expect(router.state.location.pathname).toBe('/campaigns'));
  });

  it('estimates a 3 × 4 grid before it is placed: 12 points, 0.38 ha, 1h 36m; free shows dashes', async () => {
    await toPlanStep();
    expect(statValue('Points')).toBe('12');
    expect(statValue('Area')).toBe('0.38ha');
    expect(statValue('Duration')).toBe('1h 36m');
    expect(screen.getByTestId('plan-preview-title').textContent).toBe('PREVIEW');
    fireEvent.click(screen.getByRole('radio', { name: 'Free' }));
    expect(statValue('Area')).toBe('—');
    expect(statValue('Duration')).toBe('—');
    expect(statValue('Per point')).toBe('8min');
    expect(screen.getByText('Free lets you walk the site and tap to drop points. Best for irregular plots.')).toBeTruthy();
  });

  it('steps within the limits: spacing by 5 from 5, orientation wraps, rows stop at 62', async () => {
    await toPlanStep();
    press('Spacing −', 10);
    expect(stepValue('Spacing')).toBe('5');
    press('Rows +', 70);
    expect(stepValue('Rows')).toBe('62');
    fireEvent.click(screen.getByRole('radio', { name: 'Transect' }));
    press('Orientation −');
    expect(stepValue('Orientation')).toBe('345');
    press('Orientation +');
    expect(stepValue('Orientation')).toBe('0');
  });

  // Over 200 presses of the step controls, each laying out a plan of thousands of points: room for a loaded machine.
  it('over 10 000 points shows the limit and Next stays; 40 × 25 goes on', { timeout: 60_000 }, async () => {
    await toPlanStep();
    press('Rows +', 59);
    press('Columns +', 158);
    expect(screen.getByRole('alert').textContent).toBe('A plan can have at most 10000 points; this one has 10044.');
    fireEvent.click(rightButton());
    await act(async () => undefined);
    expect(screen.getByTestId('wizard-step-2')).toBeTruthy();
    press('Rows −', 22);
    press('Columns −', 137);
    expect([stepValue('Rows'), stepValue('Columns')]).toEqual(['40', '25']);
    expect(screen.queryByRole('alert')).toBeNull();
    fireEvent.click(rightButton());
    await screen.findByTestId('wizard-step-3');
  });

  it('creates the reviewed campaign once, placed by a map click, and goes back to the list', async () => {
    const { fake, router } = await toPlanStep('  North slope ');
    fake.loadStyle();
    fake.click({ lat: 45.1, lon: 9.2 });
    await waitFor(() => expect(screen.getByTestId('plan-preview-title').textContent).toBe('PREVIEW · 12 pts'));
    fireEvent.click(screen.getByRole('radio', { name: 'Transect' }));
    press('Orientation −');
    fireEvent.click(rightButton());
    await screen.findByTestId('wizard-step-3');
    expect(screen.getAllByTestId('review-value').map((v) => v.textContent)).toEqual(['North slope', 'Transect', '8 · 25 m · 345°']);
    const create = rightButton();
    fireEvent.click(create);
    fireEvent.click(create);
    await waitFor(() => expect(router.state.location.pathname).toBe('/campaigns'));
    const stored = await db.listCampaigns();
    expect(stored).toHaveLength(1);
    expect(stored[0]).toMatchObject({
      name: 'North slope',
      status: 'draft',
      endDate: null,
      params: { pattern: 'transect', rows: 3, cols: 4, pointCount: 8, spacing: 25, orientation: 345, minPerPoint: 8, centerLat: 45.1, centerLon: 9.2 },
    });
    expect(stored[0].id).toMatch(/^campaign-\d+-[0-9a-z]{1,5}$/);
  });

  it('the preview keeps the operator\'s view through presses that leave the plan as it is, and fits a changed plan', async () => {
    const { fake } = await toPlanStep();
    fake.loadStyle();
    fake.click({ lat: 45.1, lon: 9.2 });
    await waitFor(() => expect(fake.callsOf('fitBounds')).toHaveLength(1));
    press('Per point +', 3);
    await waitFor(() => expect(stepValue('Per point')).toBe('11'));
    expect(fake.callsOf('fitBounds')).toHaveLength(1);
    expect(fake.callsOf('easeTo')).toEqual([]);
    press('Rows +');
    await waitFor(() => expect(fake.callsOf('fitBounds')).toHaveLength(2));
    expect(fake.maps).toHaveLength(1);
  });

  it('a double click on the Plan step\'s Next reaches Review but does not create', async () => {
    await toPlanStep();
    const save = vi.spyOn(useStore.getState(), 'addCampaign');
    const next = rightButton();
    fireEvent.mouseDown(next, { detail: 1 });
    fireEvent.click(next, { detail: 1 });
    await screen.findByTestId('wizard-step-3');
    const create = rightButton();
    fireEvent.mouseDown(create, { detail: 2 });
    fireEvent.click(create, { detail: 2 });
    await act(async () => undefined);
    expect(await db.listCampaigns()).toEqual([]);
    fireEvent.mouseDown(create, { detail: 1 });
    fireEvent.click(create, { detail: 1 });
    await waitFor(async () => expect(await db.listCampaigns()).toHaveLength(1));
    save.mockRestore();
  });

  it('stays on Review when saving fails', async () => {
    await toPlanStep();
    fireEvent.click(rightButton());
    await screen.findByTestId('wizard-step-3');
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    useStore.setState({ addCampaign: () => Promise.reject(new Error('disk full')) });
    const addCampaign = useStore.getState().addCampaign;
    fireEvent.click(rightButton());
    await act(async () => undefined);
    expect(screen.getByTestId('wizard-step-3')).toBeTruthy();
    expect(await db.listCampaigns()).toEqual([]);
    useStore.setState({ addCampaign });
  });
});
