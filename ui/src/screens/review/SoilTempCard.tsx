import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Button, Card, TextField } from '@/components';
import { DEFAULT_TEMP_C, parseSoilTemp } from '@/lib/soilTemp';
import { useTheme } from '@/theme';

export interface SoilTempCardProps {
  /** Mean of the chamber temperature stream (°C), or null without one. */
  chamberMeanC: number | null;
  /** The soil temperature already applied, or null. */
  appliedValue: number | null;
  onApply: (valueC: number) => void;
}

export function SoilTempCard({ chamberMeanC, appliedValue, onApply }: SoilTempCardProps) {
  const { t } = useTranslation();
  const theme = useTheme();
  const [text, setText] = useState(appliedValue === null ? '' : String(appliedValue));
  const value = parseSoilTemp(text);
  return (
    <Card>
      <span style={{ fontWeight: 700 }}>{t('soilTemp.label')}</span>
      <span data-testid="soil-hint" style={{ fontSize: 12, color: theme.colors.textMuted }}>
        {chamberMeanC !== null
          ? t('soilTemp.chamberMean', { value: chamberMeanC.toFixed(1) })
          : t('soilTemp.chamberMeanNone', { value: DEFAULT_TEMP_C })}
      </span>
      <TextField label={t('soilTemp.label')} value={text} onChange={setText} placeholder={t('soilTemp.placeholder')} keyboardType="decimal-pad" />
      <Button label={t('soilTemp.apply')} variant="tinted" disabled={value === null} onPress={() => value !== null && onApply(value)} />
    </Card>
  );
}
