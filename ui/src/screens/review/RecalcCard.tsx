import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Button, Card, SelectDropdown, TextField } from '@/components';
import type { RecalcMode, Sample, StreamId } from '@/lib/flux';
import { useSettingsStore } from '@/lib/settings';
import type { RecalcApplied } from '@/lib/store';
import type { Dimension } from '@/lib/types';
import { useTheme, withAlpha } from '@/theme';
import { parseIntervalText, recalcAll, recalcStream } from './recalc';

export interface RecalcCardProps {
  sensors: readonly Dimension[];
  soloId: StreamId | null;
  series: Readonly<Record<StreamId, Sample[]>>;
  acHeight: number;
  acPressures: number[];
  acTemperatures: number[];
  calcMode: RecalcMode;
  calcInterval: number;
  hasChanges: boolean;
  onCalcModeChange: (mode: RecalcMode) => void;
  onCalcIntervalChange: (pct: number) => void;
  onApply: (streamId: StreamId, result: RecalcApplied) => void;
  onApplyAll: (results: RecalcApplied[]) => void;
  onSave: () => Promise<void>;
}

const METHODS: RecalcMode[] = ['maxSlope', 'maxR2', 'maxSlopeR2'];

export function RecalcCard(p: RecalcCardProps) {
  const { t } = useTranslation();
  const theme = useTheme();
  const fluxUnit = useSettingsStore((s) => s.fluxUnit);
  const [intervalText, setIntervalText] = useState(String(p.calcInterval));
  useEffect(() => setIntervalText(String(p.calcInterval)), [p.calcInterval]);

  const source = { data: p.series, dimensions: [...p.sensors], acPressures: p.acPressures, acTemperatures: p.acTemperatures, acHeight: p.acHeight };
  const solo = p.sensors.find((s) => s.id === p.soloId);
  const canApply = !!solo && solo.kind === 'flux' && (p.series[solo.id]?.length ?? 0) >= 2;
  const canApplyAll = p.sensors.some((s) => s.kind === 'flux' && (p.series[s.id]?.length ?? 0) >= 2);

  const commitInterval = () => {
    const next = parseIntervalText(intervalText, p.calcInterval);
    setIntervalText(String(next));
    if (next !== p.calcInterval) p.onCalcIntervalChange(next);
  };

  return (
    <Card>
      <div style={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between' }}>
        <span style={{ fontWeight: 700 }}>{t('review.recalc.title')}</span>
        {p.hasChanges ? (
          <span style={{ padding: '2px 8px', borderRadius: theme.borderRadius.full, background: withAlpha(theme.colors.warn, '22'), color: theme.colors.warn, fontSize: 11, fontWeight: 700 }}>
            {t('review.recalc.unsaved')}
          </span>
        ) : null}
      </div>
      <span style={{ fontSize: 12, color: theme.colors.textMuted }}>{t('review.recalc.method')}</span>
      <SelectDropdown<RecalcMode>
        value={p.calcMode}
        options={METHODS.map((m) => ({ value: m, label: t(`review.recalc.${m}`) }))}
        onChange={p.onCalcModeChange}
      />
      <TextField label={t('review.recalc.interval')} value={intervalText} onChange={setIntervalText} onBlur={commitInterval} keyboardType="number-pad" />
      <Button
        label={canApply && solo ? `${t('review.recalc.apply')} ${solo.name}` : t('review.recalc.apply')}
        variant="tinted"
        disabled={!canApply}
        onPress={() => {
          if (!solo) return;
          const r = recalcStream(source, solo.id, p.calcMode, p.calcInterval, fluxUnit);
          if (r) p.onApply(solo.id, r);
        }}
      />
      <Button
        label={t('review.recalc.applyAll')}
        variant="tinted"
        disabled={!canApplyAll}
        onPress={() => {
          const results = recalcAll(source, p.calcMode, p.calcInterval, fluxUnit);
          if (results.length > 0) p.onApplyAll(results);
        }}
      />
      {p.hasChanges ? <Button label={t('review.recalc.save')} onPress={p.onSave} /> : null}
    </Card>
  );
}
