// The three steps of the New campaign wizard.
import { useTranslation } from 'react-i18next';
import { Card, Icon, TextField } from '@/components';
import { PlanPreview } from '@/components/map';
import { computeBoundingBox, isPlanPlaced, isPlanTooLarge, MAX_PLAN_POINTS, planPointCount, planPoints } from '@/lib/campaign';
import { usePositionRequest } from '@/lib/geo/positionRequest';
import { Spinner } from '@/components/Spinner';
import type { PlanPattern } from '@/lib/types';
import { useTheme } from '@/theme';
import { EstimateCard } from './EstimateCard';
import { PatternCards } from './PatternCards';
import { StepControl } from './StepControl';
import { formParams, readNumber, STEP_LIMITS, type NumberField, type WizardForm } from './wizardForm';

export interface StepProps {
  form: WizardForm;
  update: (patch: Partial<WizardForm>) => void;
}

export function BasicsStep({ form, update, nameError }: StepProps & { nameError: boolean }) {
  const { t } = useTranslation();
  const theme = useTheme();
  const position = usePositionRequest(false, (p) => update({ site: `${p.lat.toFixed(5)}, ${p.lon.toFixed(5)}` }));
  return (
    <>
      <div>
        <TextField
          label={t('campaignNew.name')}
          value={form.name}
          onChange={(name) => update({ name })}
          placeholder={t('campaignNew.namePlaceholder')}
          autoCapitalize="words"
        />
        {nameError ? <span style={{ display: 'block', marginTop: 4, fontSize: 12, color: theme.colors.err }}>{t('campaignNew.nameRequired')}</span> : null}
      </div>
      <div style={{ display: 'flex', alignItems: 'flex-end', gap: 8 }}>
        <TextField
          label={t('campaignNew.site')}
          value={form.site}
          onChange={(site) => update({ site })}
          placeholder={t('campaignNew.sitePlaceholder')}
          style={{ flex: 1 }}
        />
        <button
          type="button"
          aria-label={`${t('campaignNew.site')} ⌖`}
          aria-busy={position.busy || undefined}
          onClick={() => void position.request()}
          style={{
            width: 44,
            height: 44,
            display: 'flex',
            alignItems: 'center',
            justifyContent: 'center',
            borderRadius: 8,
            border: `1px solid ${theme.colors.border}`,
            background: theme.colors.surface,
            cursor: 'pointer',
          }}
        >
          {position.busy ? <Spinner size={16} color={theme.accent} /> : <Icon name="crosshair" size={16} color={theme.accent} />}
        </button>
      </div>
      <TextField
        label={t('campaignNew.operator')}
        value={form.operator}
        onChange={(operator) => update({ operator })}
        placeholder={t('campaignNew.operatorPlaceholder')}
      />
      <TextField
        label={t('campaignNew.notes')}
        value={form.notes}
        onChange={(notes) => update({ notes })}
        placeholder={t('campaignNew.notesPlaceholder')}
        multiline
        numberOfLines={4}
        autoCapitalize="sentences"
      />
    </>
  );
}

type Control = { field: NumberField; labelKey: string; unit?: string };

const SPACING: Control = { field: 'spacing', labelKey: 'campaignNew.spacing', unit: 'm' };
const PER_POINT: Control = { field: 'minPerPoint', labelKey: 'campaignNew.estimate.perPoint', unit: 'min' };
const CONTROLS: Record<PlanPattern, Control[]> = {
  grid: [{ field: 'rows', labelKey: 'campaignNew.rows' }, { field: 'cols', labelKey: 'campaignNew.cols' }, SPACING, PER_POINT],
  transect: [{ field: 'pointCount', labelKey: 'campaignNew.points' }, SPACING, { field: 'orientation', labelKey: 'campaignNew.orientation', unit: '°' }, PER_POINT],
  random: [{ field: 'pointCount', labelKey: 'campaignNew.points' }, SPACING, PER_POINT],
  radial: [{ field: 'pointCount', labelKey: 'campaignNew.pointsRadial' }, SPACING, PER_POINT],
  free: [PER_POINT],
};

/** Where the estimate lays out a plan that has not been placed yet. */
const ESTIMATE_CENTRE = { centerLat: 45, centerLon: 0 };

export function PlanStep({ form, update }: StepProps) {
  const { t } = useTranslation();
  const theme = useTheme();
  const params = formParams(form);
  const placed = isPlanPlaced(form);
  const tooLarge = isPlanTooLarge(params);
  const points = placed ? planPoints(params) : [];
  const estimatePoints = placed ? points : planPoints({ ...params, ...ESTIMATE_CENTRE });
  return (
    <>
      <span style={{ fontSize: 11, fontWeight: 700, letterSpacing: 0.6, textTransform: 'uppercase', color: theme.colors.textMuted }}>
        {t('campaignNew.samplingPattern')}
      </span>
      <PatternCards value={form.pattern} onChange={(pattern) => update({ pattern })} />
      <div style={{ display: 'flex', flexWrap: 'wrap', gap: 10 }}>
        {CONTROLS[form.pattern].map((c) => (
          <StepControl
            key={c.field}
            label={t(c.labelKey)}
            value={readNumber(form, c.field)}
            unit={c.unit === 'min' ? t('campaignNew.estimate.min') : c.unit}
            limits={STEP_LIMITS[c.field]}
            onChange={(text) => update({ [c.field]: text })}
          />
        ))}
      </div>
      {tooLarge ? (
        <span role="alert" style={{ fontSize: 12, color: theme.colors.err }}>
          {t('campaignNew.tooManyPoints', { total: MAX_PLAN_POINTS, count: planPointCount(params) })}
        </span>
      ) : null}
      <Card>
        <PlanPreview
          points={points}
          bbox={computeBoundingBox(points)}
          centerLat={form.centerLat}
          centerLon={form.centerLon}
          onCenterChange={(centerLat, centerLon) => update({ centerLat, centerLon })}
        />
      </Card>
      <EstimateCard pattern={form.pattern} points={estimatePoints} minPerPoint={params.minPerPoint} />
    </>
  );
}

function Row({ label, value, lines = 1 }: { label: string; value: string; lines?: number }) {
  const theme = useTheme();
  return (
    <div style={{ display: 'flex', gap: 12, justifyContent: 'space-between', alignItems: 'baseline' }}>
      <span style={{ fontSize: 12, color: theme.colors.textMuted }}>{label}</span>
      <span
        data-testid="review-value"
        style={{
          fontSize: 13,
          textAlign: 'right',
          display: '-webkit-box',
          WebkitLineClamp: lines,
          WebkitBoxOrient: 'vertical',
          overflow: 'hidden',
          whiteSpace: 'pre-wrap',
        }}
      >
        {value}
      </span>
    </div>
  );
}

/** The pattern's parameters as the review shows them, from the form's texts. */
export function patternSummary(form: WizardForm, t: (key: string) => string): { label: string; value: string } | null {
  const spacing = `${form.spacing} m`;
  switch (form.pattern) {
    case 'grid':
      return { label: `${t('campaignNew.rows')} × ${t('campaignNew.cols')}`, value: `${form.rows} × ${form.cols} · ${spacing}` };
    case 'transect':
      return { label: t('campaignNew.points'), value: `${form.pointCount} · ${spacing} · ${form.orientation}°` };
    case 'random':
      return { label: t('campaignNew.points'), value: `${form.pointCount} · ${spacing}` };
    case 'radial':
      return { label: t('campaignNew.pointsRadial'), value: `${form.pointCount} · ${spacing}` };
    default:
      return null;
  }
}

export function ReviewStep({ form }: { form: WizardForm }) {
  const { t } = useTranslation();
  const theme = useTheme();
  const summary = patternSummary(form, t);
  return (
    <>
      <Card>
        <Row label={t('campaignNew.name')} value={form.name.trim()} />
        {form.site.trim() ? <Row label={t('campaignNew.site')} value={form.site.trim()} /> : null}
        {form.operator.trim() ? <Row label={t('campaignNew.operator')} value={form.operator.trim()} /> : null}
        {form.notes.trim() ? <Row label={t('campaignNew.notes')} value={form.notes.trim()} lines={3} /> : null}
      </Card>
      <Card>
        <Row label={t('campaignNew.samplingPattern')} value={t(`campaignNew.patterns.${form.pattern}`)} />
        <span style={{ fontSize: 12, color: theme.colors.textMuted, textAlign: 'right' }}>{t(`campaignNew.patterns.${form.pattern}Desc`)}</span>
        {summary ? <Row label={summary.label} value={summary.value} /> : null}
      </Card>
    </>
  );
}
