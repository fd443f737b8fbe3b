// Adds a chamber height: a label and a value in metres.
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Button, TextField } from '@/components';
import { leadingNumber } from './numberText';
import { Sheet } from './Sheet';

export function AddHeightDialog({ onClose, onSave }: { onClose: () => void; onSave: (label: string, value: number) => Promise<void> }) {
  const { t } = useTranslation();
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
    <Sheet title={t('device.acquisition.addHc')} onClose={onClose} testId="add-height-backdrop">
      <TextField label={t('device.acquisition.hcLabel')} value={label} onChange={setLabel} autoCapitalize="words" />
      <TextField label={t('device.acquisition.hcValue')} value={value} onChange={setValue} keyboardType="decimal-pad" />
      <div style={{ display: 'flex', gap: 8 }}>
        <Button label={t('device.acquisition.cancel')} variant="ghost" flex={1} onPress={onClose} />
        <Button label={t('device.acquisition.save')} flex={1} onPress={save} />
      </div>
    </Sheet>
  );
}
