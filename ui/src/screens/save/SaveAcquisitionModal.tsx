// The save dialog the Live screen mounts: tags the acquisition just run and stores it.
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ArchiveUnreadableError } from '@/lib/db';
import { activeCampaign, useStore } from '@/lib/store';
import type { Acquisition } from '@/lib/types';
import { DialogFrame } from './DialogFrame';
import { SavedView } from './SavedView';
import { SaveForm, type ArchiveState } from './SaveForm';
import { saveCurrentAcquisition } from './saveCurrentAcquisition';

/**
 * The campaigns are loaded once per mount; with an active campaign, its acquisitions too: the Live screen's Save
 * proposes that campaign's next point not sampled yet, which it can only tell from them (without one, the whole
 * archive is not read). The dialog works without either.
 */
function useCampaignsOnMount(): ArchiveState {
  const [state, setState] = useState<ArchiveState>('loading');
  useEffect(() => {
    let live = true;
    const load = async () => {
      await useStore.getState().loadCampaigns();
      if (live) setState('ready');
      if (activeCampaign(useStore.getState().campaigns)) await useStore.getState().loadCampaignAcquisitions();
    };
    load().catch((error: unknown) => {
      console.warn('[save] loading the campaigns failed:', error);
      if (live) setState(error instanceof ArchiveUnreadableError ? 'unreadable' : 'ready');
    });
    return () => {
      live = false;
    };
  }, []);
  return state;
}

/**
 * Each time the dialog opens, the active campaign (if any) is proposed; when the campaigns arrive after it
 * opened, the proposal follows them, unless the operator has chosen meanwhile.
 */
function useActiveCampaignOnOpen(visible: boolean, loaded: boolean) {
  const proposed = useRef<string | null>(null);
  useEffect(() => {
    if (!visible) {
      proposed.current = null;
      return;
    }
    const s = useStore.getState();
    if (proposed.current !== null && s.saveModalCampaignId !== proposed.current) return;
    const id = activeCampaign(s.campaigns)?.id ?? '';
    proposed.current = id;
    s.setSaveModalCampaignId(id);
  }, [visible, loaded]);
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

  const archive = useCampaignsOnMount();
  useActiveCampaignOnOpen(visible, archive === 'ready');

  const save = async () => {
    if (inFlight.current) return;
    inFlight.current = true;
    setSaving(true);
    try {
      const record = await saveCurrentAcquisition({
        soilTemp: { refSuffix: t('soilTemp.refSuffix'), streamName: t('soilTemp.streamName') },
        saveError: t('live.saveModal.saveError'),
        etrexApplied: t('live.saveModal.etrexApplied'),
        notStored: t('live.saveModal.notStored'),
        unreadable: t('archive.readFailed'),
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
        <SaveForm saving={saving} archive={archive} onSave={save} onClose={close} />
      )}
    </DialogFrame>
  );
}

/** The done view's texts when the dialog was mounted again after the save. */
function savedFromStore(): Pick<Acquisition, 'site' | 'samplingPoint' | 'timestamp'> {
  const s = useStore.getState();
  return { site: s.saveModalSite.trim(), samplingPoint: s.saveModalPt.trim(), timestamp: s.acquireStartMs ?? s.acquisitionStartMs };
}
