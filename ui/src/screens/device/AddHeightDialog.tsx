// Adds a chamber height: a label and a value in metres.
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Button, TextField } from '@/components';
import { useTheme } from '@/theme';
import { leadingNumber } from './numberText';

export function AddHeightDialog({ onClose, onSave }: { onClose: () => void; onSave: (label: string, value: number) => Promise<void> }) {
  const { t } = useTranslation();
  const theme = useTheme();
  const [label, setLabel] = useState('');
  const [value, setValue] = useState('');

  // A blank label or a value that is not a positive number is refused silently: the dialog stays open.
  const save = async () => {
    const trimmed = label.trim();
    const n = leadingNumber(value);
    if (!trimmed || !Number.isFinite(n) || n <= 0) return;
    await onSave(trimmed, n);
  };

  return (
    <div
      data-testid="add-height-backdrop"
      onClick={onClose}
      style={{ position: 'fixed', inset: 0, display: 'grid', placeItems: 'center', background: 'rgba(0,0,0,0.55)', padding: 24 }}
    >
      <div
        role="dialog"
        aria-label={t('device.acquisition.addHc')}
        onClick={(e) => e.stopPropagation()}
        style={{
          width: '100%',
          maxWidth: 360,
          boxSizing: 'border-box',
          display: 'flex',
          flexDirection: 'column',
          gap: 12,
          padding: 24,
          borderRadius: 16,
          background: theme.colors.surface,
          border: `1px solid ${theme.colors.border}`,
        }}
      >
        <div style={{ fontSize: 16, fontWeight: 700, color: theme.colors.text }}>{t('device.acquisition.addHc')}</div>
        <TextField label={t('device.acquisition.hcLabel')} value={label} onChange={setLabel} autoCapitalize="words" />
        <TextField label={t('device.acquisition.hcValue')} value={value} onChange={setValue} keyboardType="decimal-pad" />
        <div style={{ display: 'flex', gap: 8 }}>
          <Button label={t('device.acquisition.cancel')} variant="ghost" flex={1} onPress={onClose} />
          <Button label={t('device.acquisition.save')} flex={1} onPress={save} />
        </div>
      </div>
    </div>
  );
}
