// The save dialog the Live screen mounts: tags the acquisition just run and stores it.
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { activeCampaign, useStore } from '@/lib/store';
import type { Acquisition } from '@/lib/types';
import { DialogFrame } from './DialogFrame';
import { SavedView } from './SavedView';
import { SaveForm } from './SaveForm';
import { saveCurrentAcquisition } from './saveCurrentAcquisition';

/**
 * The campaigns are loaded once per mount; with an active campaign, its acquisitions too: the Live screen's Save
 * proposes that campaign's next point not sampled yet, which it can only tell from them (without one, the whole
 * archive is not read). The dialog works without either.
 */
function useCampaignsOnMount() {
  useEffect(() => {
    const load = async () => {
      await useStore.getState().loadCampaigns();
      if (activeCampaign(useStore.getState().campaigns)) await useStore.getState().loadCampaignAcquisitions();
    };
    load().catch((error: unknown) => console.warn('[save] loading the campaigns failed:', error));
  }, []);
}

/** Each time the dialog opens, the active campaign (if any) is proposed. */
function useActiveCampaignOnOpen(visible: boolean) {
  useEffect(() => {
    if (!visible) return;
    const s = useStore.getState();
    s.setSaveModalCampaignId(activeCampaign(s.campaigns)?.id ?? '');
  }, [visible]);
}

export function SaveAcquisitionModal() {
  const { t } = useTranslation();
  const visible = useStore((s) => s.saveModalVisible);
  const done = useStore((s) => s.saveModalDone);
  const close = useStore((s) => s.closeSaveModal);
  const [saving, setSaving] = useState(false);
  const [saved, setSaved] = useState<Acquisition | null>(null);
  // Set at the press itself, so a second press before the next render cannot store a second record.
  const inFlight = useRef(false);

  useCampaignsOnMount();
  useActiveCampaignOnOpen(visible);

  const save = async () => {
    if (inFlight.current) return;
    inFlight.current = true;
    setSaving(true);
    try {
      const record = await saveCurrentAcquisition({
        soilTemp: { refSuffix: t('soilTemp.refSuffix'), streamName: t('soilTemp.streamName') },
        saveError: t('live.saveModal.saveError'),
        etrexApplied: t('live.saveModal.etrexApplied'),
      });
      if (record) setSaved(record);
    } finally {
      inFlight.current = false;
      setSaving(false);
    }
  };

  if (!visible) return null;
  return (
    <DialogFrame title={t('live.saveModal.title')} onClose={close}>
      {done ? (
        <SavedView saved={saved ?? savedFromStore()} onDone={close} />
      ) : (
        <SaveForm saving={saving} onSave={save} onClose={close} />
      )}
    </DialogFrame>
  );
}

/** The done view's texts when the dialog was mounted again after the save. */
function savedFromStore(): Pick<Acquisition, 'site' | 'samplingPoint' | 'timestamp'> {
  const s = useStore.getState();
  return { site: s.saveModalSite.trim(), samplingPoint: s.saveModalPt.trim(), timestamp: s.acquireStartMs ?? s.acquisitionStartMs };
}
