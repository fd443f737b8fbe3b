import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Button, ToggleField } from '@/components';
import { Modal } from '@/shell/modal';
import { useTheme } from '@/theme';

export interface DeleteDialogProps {
  acquisitionCount: number;
  onCancel: () => void;
  /** with true, the campaign's acquisitions go too */
  onDelete: (alsoAcquisitions: boolean) => Promise<void>;
}

const TEST_ID = 'delete-dialog';

export function DeleteDialog({ acquisitionCount, onCancel, onDelete }: DeleteDialogProps) {
  const { t } = useTranslation();
  const theme = useTheme();
  const [alsoAcquisitions, setAlsoAcquisitions] = useState(false);

  // The system back (Escape) closes the dialog.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') onCancel();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onCancel]);

  return (
    <div
      onClick={(e) => {
        if ((e.target as HTMLElement).dataset.testid === TEST_ID) onCancel();
      }}
    >
      <Modal layer="screenDialog" backdrop="rgba(0, 0, 0, 0.55)" title={t('campaigns.detail.deleteConfirmTitle')} testId={TEST_ID}>
        <p style={{ margin: 0, fontSize: 13, lineHeight: '19px', color: theme.colors.textMuted, textAlign: 'center' }}>
          {t('campaigns.detail.deleteConfirmBody')}
        </p>
        {acquisitionCount > 0 ? (
          <ToggleField label={t('campaigns.detail.deleteAlsoAcqs', { count: acquisitionCount })} value={alsoAcquisitions} onChange={setAlsoAcquisitions} />
        ) : null}
        <div style={{ display: 'flex', gap: 10 }}>
          <Button label={t('campaigns.detail.deleteConfirmCancel')} variant="ghost" onPress={onCancel} flex={1} />
          <Button
            label={t('campaigns.detail.deleteConfirmOk')}
            icon="trash-2"
            onPress={() => onDelete(alsoAcquisitions)}
            flex={1}
            style={{ background: theme.colors.err, borderColor: theme.colors.err, color: '#fff' }}
          />
        </div>
      </Modal>
    </div>
  );
}
