import { useTranslation } from 'react-i18next';
import { TextField } from '@/components';
import { useSettingsStore, type SettingsState } from '@/lib/settings';
import { useTheme } from '@/theme';
import { editedLimit, limitText } from './limitInput';

type LimitKey = 'pendingCo2GssLimit' | 'pendingCo2LicorLimit' | 'pendingCo2VaisalaLimit';

const LIMIT_FIELDS: ReadonlyArray<{ key: LimitKey; labelKey: string; set: (s: SettingsState) => (v: number | null) => void }> = [
  { key: 'pendingCo2GssLimit', labelKey: 'settings.sensorLimits.co2Gss', set: (s) => s.setPendingCo2GssLimit },
  { key: 'pendingCo2LicorLimit', labelKey: 'settings.sensorLimits.co2Licor', set: (s) => s.setPendingCo2LicorLimit },
  { key: 'pendingCo2VaisalaLimit', labelKey: 'settings.sensorLimits.co2Vaisala', set: (s) => s.setPendingCo2VaisalaLimit },
];

function LimitField({ field }: { field: (typeof LIMIT_FIELDS)[number] }) {
  const { t } = useTranslation();
  const value = useSettingsStore((s) => s[field.key]);
  const set = useSettingsStore(field.set);
  return (
    <TextField
      label={t(field.labelKey)}
      value={limitText(value)}
      placeholder="—"
      keyboardType="number-pad"
      onChange={(text) => set(editedLimit(text, value))}
    />
  );
}

export function SensorLimitsSection() {
  const { t } = useTranslation();
  const theme = useTheme();
  return (
    <>
      <p style={{ margin: 0, fontSize: 13, color: theme.colors.textMuted }}>{t('settings.sensorLimits.subtitle')}</p>
      {LIMIT_FIELDS.map((field) => (
        <LimitField key={field.key} field={field} />
      ))}
    </>
  );
}
