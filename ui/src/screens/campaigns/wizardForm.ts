// The New campaign wizard's form: texts as typed, numbers as decimal texts set only by the step controls, and
// the campaign it creates.
import { MAX_GRID_ROWS } from '@/lib/campaign';
import type { Campaign, CampaignParams, PlanPattern } from '@/lib/types';

export interface WizardForm {
  name: string;
  site: string;
  operator: string;
  notes: string;
  pattern: PlanPattern;
  rows: string;
  cols: string;
  pointCount: string;
  spacing: string;
  orientation: string;
  minPerPoint: string;
  centerLat: number;
  centerLon: number;
}

export const INITIAL_FORM: WizardForm = {
  name: '',
  site: '',
  operator: '',
  notes: '',
  pattern: 'grid',
  rows: '3',
  cols: '4',
  pointCount: '8',
  spacing: '25',
  orientation: '0',
  minPerPoint: '8',
  centerLat: 0,
  centerLon: 0,
};

export type NumberField = 'rows' | 'cols' | 'pointCount' | 'spacing' | 'orientation' | 'minPerPoint';

/** What an empty, unreadable or zero text stands for (the initial spacing is 25; 5 is only the fallback). */
const FALLBACK: Readonly<Record<NumberField, number>> = { rows: 3, cols: 4, pointCount: 8, spacing: 5, orientation: 0, minPerPoint: 8 };

/** The field's text as a decimal integer, or its fallback. */
export function readNumber(form: WizardForm, field: NumberField): number {
  const text = form[field].trim();
  const value = /^-?\d+$/.test(text) ? Number.parseInt(text, 10) : Number.NaN;
  return Number.isFinite(value) && value !== 0 ? value : FALLBACK[field];
}

export interface StepLimits {
  min: number;
  max: number;
  step: number;
  wrap: boolean;
}

const COUNT: StepLimits = { min: 1, max: 999, step: 1, wrap: false };

export const STEP_LIMITS: Readonly<Record<NumberField, StepLimits>> = {
  // Grid rows are named by one character each, and the names end at "~".
  rows: { ...COUNT, max: MAX_GRID_ROWS },
  cols: COUNT,
  pointCount: COUNT,
  minPerPoint: COUNT,
  spacing: { min: 5, max: 999, step: 5, wrap: false },
  orientation: { min: 0, max: 345, step: 15, wrap: true },
};

/** The value after a minus (−1) or plus (+1) press. */
export function stepValue(value: number, direction: -1 | 1, limits: StepLimits): number {
  const next = value + direction * limits.step;
  if (limits.wrap) {
    if (next < limits.min) return limits.max;
    if (next > limits.max) return limits.min;
    return next;
  }
  return direction < 0 ? Math.max(limits.min, next) : Math.min(limits.max, next);
}

/** The plan parameters the form stands for. */
export function formParams(form: WizardForm): CampaignParams {
  const atLeast1 = (field: NumberField) => Math.max(1, readNumber(form, field));
  const orientation = readNumber(form, 'orientation');
  return {
    pattern: form.pattern,
    rows: Math.min(MAX_GRID_ROWS, atLeast1('rows')),
    cols: atLeast1('cols'),
    pointCount: atLeast1('pointCount'),
    spacing: atLeast1('spacing'),
    orientation: ((orientation % 360) + 360) % 360,
    minPerPoint: atLeast1('minPerPoint'),
    centerLat: form.centerLat,
    centerLon: form.centerLon,
  };
}

/** The campaign the wizard creates, in the draft state; the store gives it its id. */
export function buildCampaign(form: WizardForm, now = Date.now()): Omit<Campaign, 'id'> {
  return {
    name: form.name.trim(),
    site: form.site.trim(),
    operator: form.operator.trim(),
    notes: form.notes.trim(),
    startDate: now,
    endDate: null,
    status: 'draft',
    params: formParams(form),
    points: [],
  };
}

/** Minutes as "1h 36m", "2h" or "40m". */
export function durationText(minutes: number): string {
  const h = Math.floor(minutes / 60);
  const r = minutes % 60;
  if (h > 0 && r > 0) return `${h}h ${r}m`;
  if (h > 0) return `${h}h`;
  return `${r}m`;
}
