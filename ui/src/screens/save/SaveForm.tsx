import { useTranslation } from 'react-i18next';
import { useShallow } from 'zustand/react/shallow';
import { Button, Icon, SectionHeader, SelectField, Spinner, TextField } from '@/components';
import { AcquisitionMap } from '@/components/map';
import { DEFAULT_TEMP_C } from '@/lib/soilTemp';
import { useStore } from '@/lib/store';
import { useTheme } from '@/theme';
import { canSaveAcquisition } from './buildAcquisitionRecord';
import { chamberMeanC } from './chamberMean';

/** Whether the archive is open: until then the dialog says so; an unreadable one takes no save. */
export type ArchiveState = 'loading' | 'ready' | 'unreadable';

export interface SaveFormProps {
  saving: boolean;
  archive?: ArchiveState;
  onSave: () => Promise<void>;
  onClose: () => void;
}

function SoilTempHint() {
  const { t } = useTranslation();
  const theme = useTheme();
  const mean = useStore((s) => chamberMeanC(s.acquisitionSeries));
  const text =
    mean === null ? t('soilTemp.chamberMeanNone', { value: DEFAULT_TEMP_C }) : t('soilTemp.chamberMean', { value: mean.toFixed(1) });
  return <span style={{ fontSize: 12, color: theme.colors.textMuted }}>{text}</span>;
}

function ArchiveStatus({ archive }: { archive: ArchiveState }) {
  const { t } = useTranslation();
  const theme = useTheme();
  if (archive === 'ready') return null;
  if (archive === 'unreadable') {
    return (
      <span data-testid="save-archive-unreadable" role="alert" style={{ fontSize: 12, color: theme.colors.err }}>
        {t('archive.readFailed')}
      </span>
    );
  }
  return (
    <span data-testid="save-archive-loading" aria-busy="true" style={{ display: 'flex', alignItems: 'center', gap: 6, fontSize: 12, color: theme.colors.textMuted }}>
      <Spinner size={12} color={theme.accent} />
      {t('live.saveModal.loading')}
    </span>
  );
}

/** Where the acquisition was recorded: its last position on a small map. */
function PositionSection() {
  const { t } = useTranslation();
  const last = useStore((s) => (s.gpsPoints.length > 0 ? s.gpsPoints[s.gpsPoints.length - 1] : null));
  if (last === null) return null;
  return (
    <div data-testid="save-position" style={{ display: 'flex', flexDirection: 'column', gap: 4 }}>
      <SectionHeader label={t('live.saveModal.position')} />
      <AcquisitionMap lat={last.lat} lon={last.lon} alt={last.alt} />
    </div>
  );
}

export function SaveForm({ saving, archive = 'ready', onSave, onClose }: SaveFormProps) {
  const { t } = useTranslation();
  const theme = useTheme();
  const s = useStore(
    useShallow((st) => ({
      campaigns: st.campaigns,
      saveModalSite: st.saveModalSite,
      saveModalPt: st.saveModalPt,
      saveModalNote: st.saveModalNote,
      saveModalCampaignId: st.saveModalCampaignId,
      saveModalSoilTemp: st.saveModalSoilTemp,
      setSaveModalSite: st.setSaveModalSite,
      setSaveModalPt: st.setSaveModalPt,
      setSaveModalNote: st.setSaveModalNote,
      setSaveModalCampaignId: st.setSaveModalCampaignId,
      setSaveModalSoilTemp: st.setSaveModalSoilTemp,
    })),
  );
  const campaignOptions = [
    { value: '', label: t('campaigns.none') },
    ...s.campaigns.map((c) => ({ value: c.id, label: c.name })),
  ];

  return (
    <>
      <div style={{ display: 'flex', alignItems: 'flex-start', gap: 8 }}>
        <div style={{ flex: 1, display: 'flex', flexDirection: 'column', gap: 2 }}>
          <span style={{ fontSize: 17, fontWeight: 700 }}>{t('live.saveModal.title')}</span>
          <span style={{ fontSize: 12, color: theme.colors.textMuted }}>{t('live.saveModal.subtitle')}</span>
        </div>
        <button
          type="button"
          aria-label={t('live.saveModal.cancel')}
          onClick={onClose}
          style={{ border: 'none', background: 'transparent', padding: 4, cursor: 'pointer', lineHeight: 0 }}
        >
          <Icon name="x" size={18} color={theme.colors.textMuted} />
        </button>
      </div>
      <TextField label={t('live.saveModal.site')} value={s.saveModalSite} onChange={s.setSaveModalSite} autoCapitalize="words" />
      <TextField label={t('live.saveModal.samplingPoint')} value={s.saveModalPt} onChange={s.setSaveModalPt} />
      <SelectField label={t('campaigns.field')} value={s.saveModalCampaignId} options={campaignOptions} onChange={s.setSaveModalCampaignId} />
      <ArchiveStatus archive={archive} />
      <div style={{ display: 'flex', flexDirection: 'column', gap: 4 }}>
        <TextField
          label={t('soilTemp.label')}
          value={s.saveModalSoilTemp}
          onChange={s.setSaveModalSoilTemp}
          placeholder={t('soilTemp.placeholder')}
          keyboardType="decimal-pad"
        />
        <SoilTempHint />
      </div>
      <TextField
        label={t('live.saveModal.note')}
        value={s.saveModalNote}
        onChange={s.setSaveModalNote}
        placeholder={t('live.saveModal.notePlaceholder')}
        multiline
        numberOfLines={3}
        autoCapitalize="sentences"
      />
      <PositionSection />
      <div style={{ display: 'flex', gap: 10 }}>
        <Button label={t('live.saveModal.cancel')} variant="ghost" onPress={onClose} flex={1} />
        <Button
          label={t('live.saveModal.save')}
          onPress={onSave}
          busy={saving}
          disabled={!canSaveAcquisition(s.saveModalSite, s.saveModalPt)}
          flex={1}
        />
      </div>
    </>
  );
}
