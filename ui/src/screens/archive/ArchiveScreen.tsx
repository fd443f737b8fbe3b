import { useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useNavigate } from 'react-router';
import { Button, CoachmarkTarget, ScreenLayout, Spinner } from '@/components';
import { ArchiveUnreadableError, reopenDb } from '@/lib/db';
import { useStore } from '@/lib/store';
import { useTheme } from '@/theme';
import { AcquisitionList } from './AcquisitionList';
import {
  assignSelection,
  defaultDownloadName,
  defaultExportName,
  deleteSelection,
  downloadSelection,
  exportSelection,
  importBackup,
  loadAcquisitions,
  loadDaysAndSites,
} from './archiveActions';
import { DatePicker } from './DatePicker';
import { FilterCard, type FilterField } from './FilterCard';
import { NameDialog } from './NameDialog';
import { PickerSheet } from './PickerSheet';
import { dayLabel, groupByDay, selectedInOrder } from './sections';

type Overlay = { kind: FilterField | 'assign' } | { kind: 'export' | 'download'; name: string } | null;

const logFailure = (what: string) => (error: unknown) => console.error(`[archive] ${what} failed:`, error);

/** Why the list could not be shown: the archive itself is unreadable, or this listing failed. */
type ListFailure = 'unreadable' | 'failed';

const failureOf = (error: unknown): ListFailure => (error instanceof ArchiveUnreadableError ? 'unreadable' : 'failed');

/** The campaign every acquisition of the selection belongs to, or null when they differ or have none. */
function sharedCampaign(selection: readonly { campaignId: string | null }[]): string | null {
  const first = selection[0]?.campaignId ?? null;
  return selection.every((a) => (a.campaignId ?? null) === first) ? first : null;
}

/** The first campaign of each name, in store order: a name shown once acts on that campaign. */
function firstByName<T extends { id: string; name: string }>(list: readonly T[]): T[] {
  const seen = new Set<string>();
  return list.filter((c) => !seen.has(c.name) && seen.add(c.name));
}

/** The saved acquisitions by day, with filters, a selection and what can be done with it. */
export function ArchiveScreen() {
  const { t, i18n } = useTranslation();
  const theme = useTheme();
  const navigate = useNavigate();

  const filters = useStore((s) => s.archiveFilters);
  const list = useStore((s) => s.archiveAcquisitions);
  const days = useStore((s) => s.archiveDays);
  const sites = useStore((s) => s.archiveSites);
  const selectionIds = useStore((s) => s.archiveSelection);
  const loading = useStore((s) => s.archiveLoading);
  const collapsed = useStore((s) => s.archiveFiltersCollapsed);
  const campaigns = useStore((s) => s.campaigns);
  const actions = useStore.getState();

  const [overlay, setOverlay] = useState<Overlay>(null);
  const [importing, setImporting] = useState(false);
  const [busy, setBusy] = useState(false);
  // Until the first listing of this visit answers, the screen says it is loading: never "0 saved" meanwhile.
  const [listed, setListed] = useState(false);
  const [listFailure, setListFailure] = useState<ListFailure | null>(null);
  const [attempt, setAttempt] = useState(0);

  // Answers that arrive after the screen has gone are dropped.
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  const isMounted = () => mounted.current;

  useEffect(() => {
    const s = useStore.getState();
    s.loadCampaigns().catch(logFailure('loading the campaigns'));
    loadDaysAndSites(isMounted).catch(logFailure('loading days and sites'));
    // Coming back to the window: the archive may have changed meanwhile (an import, another screen).
    const onFocus = () => {
      loadAcquisitions(isMounted, false).catch(logFailure('reloading'));
      loadDaysAndSites(isMounted).catch(logFailure('reloading days and sites'));
    };
    window.addEventListener('focus', onFocus);
    return () => window.removeEventListener('focus', onFocus);
  }, []);

  useEffect(() => {
    let current = true;
    const isCurrent = () => current && mounted.current;
    loadAcquisitions(isCurrent).then(
      () => {
        if (!isCurrent()) return;
        setListFailure(null);
        setListed(true);
      },
      (error: unknown) => {
        logFailure('listing')(error);
        if (!isCurrent()) return;
        setListFailure(failureOf(error));
        setListed(true);
      },
    );
    return () => {
      current = false;
    };
  }, [filters, attempt]);

  /** Lists again; an unreadable archive is read afresh from storage first (it is never written). */
  const retry = async () => {
    if (listFailure === 'unreadable') await reopenDb();
    if (!mounted.current) return;
    setAttempt((n) => n + 1);
    useStore.getState().loadCampaigns().catch(logFailure('loading the campaigns'));
    loadDaysAndSites(isMounted).catch(logFailure('loading days and sites'));
  };

  const sections = useMemo(() => groupByDay(list), [list]);
  const selection = useMemo(() => selectedInOrder(list, selectionIds), [list, selectionIds]);
  const hasSelection = selection.length > 0;
  const anyFilter = filters.site !== null || filters.date !== null || filters.campaign !== null;
  const pickable = firstByName(campaigns);
  const campaignName = campaigns.find((c) => c.id === filters.campaign)?.name ?? null;
  const close = () => setOverlay(null);

  const produce = async (work: () => Promise<void>) => {
    setBusy(true);
    try {
      await work();
    } finally {
      if (mounted.current) setBusy(false);
    }
  };

  const runImport = async () => {
    setImporting(true);
    try {
      await importBackup(t, isMounted);
    } finally {
      if (mounted.current) setImporting(false);
    }
  };

  const confirmDelete = () =>
    actions.showConfirm({
      title: t('archive.deleteConfirmTitle', { count: selection.length }),
      message: t('archive.deleteConfirmBody'),
      cancelLabel: t('archive.deleteConfirmCancel'),
      confirmLabel: t('archive.deleteConfirmOk'),
      destructive: true,
      onConfirm: () => deleteSelection(t, isMounted),
    });

  const multi = selection.length > 1;

  /** The proposed name needs the samples of a single selected acquisition: they are read first. */
  const openDownload = () =>
    defaultDownloadName().then(
      (name) => {
        if (mounted.current) setOverlay({ kind: 'download', name });
      },
      (error: unknown) => {
        logFailure('reading the selection')(error);
        useStore.getState().showSnackbar(t('archive.downloadError'), 'err');
      },
    );
  const showLoading = loading || (!listed && list.length === 0);
  const assignedName = campaigns.find((c) => c.id === sharedCampaign(selection))?.name ?? null;

  return (
    <ScreenLayout>
      <div style={{ display: 'flex', alignItems: 'center', gap: 10 }}>
        <div style={{ flex: 1 }}>
          <h2 style={{ margin: 0, fontWeight: 700, fontSize: 20, color: theme.colors.text }}>{t('archive.title')}</h2>
          <div data-testid="saved-count" style={{ fontSize: 12, minHeight: 16, color: theme.colors.textMuted }}>
            {showLoading || listFailure ? null : t('archive.savedCount', { count: list.length })}
          </div>
        </div>
        <CoachmarkTarget id="archive.import">
          <Button label={t('archive.import')} icon="upload" variant="tinted" size="sm" disabled={importing} busy={importing} onPress={runImport} />
        </CoachmarkTarget>
      </div>

      <CoachmarkTarget id="archive.filters">
        <FilterCard
          collapsed={collapsed}
          onToggle={actions.toggleArchiveFiltersCollapsed}
          onOpen={(kind) => setOverlay({ kind })}
          choices={[
            { field: 'date', label: t('archive.dateLabel'), placeholder: t('archive.allDays'), value: filters.date === null ? null : dayLabel(filters.date, i18n.language) },
            { field: 'site', label: t('archive.siteLabel'), placeholder: t('archive.allSites'), value: filters.site },
            { field: 'campaign', label: t('archive.campaignLabel'), placeholder: t('archive.allCampaigns'), value: filters.campaign === null ? null : (campaignName ?? filters.campaign) },
          ]}
          actions={
            <>
              <Button label={t('archive.share')} icon="share" size="sm" disabled={!hasSelection || busy} onPress={() => setOverlay({ kind: 'export', name: defaultExportName() })} />
              <Button label={t('archive.download')} icon="download" size="sm" disabled={!hasSelection || busy} onPress={openDownload} />
              <Button label={t('campaigns.assignShort')} icon="flag" size="sm" variant="tinted" disabled={!hasSelection} onPress={() => setOverlay({ kind: 'assign' })} />
              <Button label={t('archive.delete')} icon="trash-2" size="sm" variant="destructive" disabled={!hasSelection} onPress={confirmDelete} />
              {anyFilter ? (
                <Button label={t('archive.clearFilters')} icon="x" size="sm" variant="ghost" onPress={() => actions.setArchiveFilters({ site: null, date: null, campaign: null })} />
              ) : null}
            </>
          }
        />
      </CoachmarkTarget>

      <CoachmarkTarget id="archive.list">
        {listFailure ? (
          <div data-testid="archive-error" role="alert" style={{ display: 'flex', flexDirection: 'column', alignItems: 'center', gap: 10, padding: 32, textAlign: 'center' }}>
            <span style={{ fontWeight: 700, color: theme.colors.err }}>{t(listFailure === 'unreadable' ? 'archive.readFailed' : 'archive.listFailed')}</span>
            <Button label={t('archive.retry')} icon="refresh-cw" size="sm" variant="tinted" onPress={retry} />
          </div>
        ) : showLoading ? (
          <div data-testid="archive-loading" aria-busy="true" style={{ display: 'flex', alignItems: 'center', justifyContent: 'center', gap: 8, padding: 32, color: theme.colors.textMuted }}>
            <Spinner size={16} color={theme.accent} />
            <span style={{ fontSize: 13 }}>{t('archive.loading')}</span>
          </div>
        ) : list.length === 0 ? (
          <div data-testid="archive-empty" style={{ display: 'flex', flexDirection: 'column', alignItems: 'center', gap: 6, padding: 32, textAlign: 'center' }}>
            <span style={{ fontWeight: 700, color: theme.colors.text }}>{t('archive.empty')}</span>
            <span style={{ fontSize: 13, color: theme.colors.textMuted }}>{t('archive.emptyHint')}</span>
          </div>
        ) : (
          <AcquisitionList
            sections={sections}
            selection={selectionIds}
            campaigns={campaigns}
            onToggle={actions.toggleArchiveSelection}
            onToggleDay={actions.toggleArchiveGroupSelection}
            onOpen={(id) => navigate(`/review/${id}`)}
          />
        )}
      </CoachmarkTarget>

      {overlay?.kind === 'date' ? (
        <DatePicker
          days={days}
          current={filters.date}
          onClose={close}
          onPick={(date) => {
            actions.setArchiveFilters({ date });
            close();
          }}
        />
      ) : null}
      {overlay?.kind === 'site' ? (
        <PickerSheet
          label={t('archive.siteLabel')}
          allLabel={t('archive.allSites')}
          options={sites.map((s) => ({ key: s, label: s }))}
          current={filters.site}
          onClose={close}
          onPick={(site) => {
            actions.setArchiveFilters({ site });
            close();
          }}
        />
      ) : null}
      {overlay?.kind === 'campaign' ? (
        <PickerSheet
          label={t('archive.campaignLabel')}
          allLabel={t('archive.allCampaigns')}
          options={pickable.map((c) => ({ key: c.id, label: c.name }))}
          current={pickable.find((c) => c.name === campaignName)?.id ?? null}
          onClose={close}
          onPick={(campaign) => {
            actions.setArchiveFilters({ campaign });
            close();
          }}
        />
      ) : null}
      {overlay?.kind === 'assign' ? (
        <PickerSheet
          label={t('campaigns.assignToCampaign')}
          allLabel={t('campaigns.unassign')}
          options={pickable.map((c) => ({ key: c.id, label: c.name }))}
          current={pickable.find((c) => c.name === assignedName)?.id ?? (sharedCampaign(selection) === null ? null : '')}
          onClose={close}
          onPick={(campaignId) => {
            close();
            void assignSelection(campaignId, t);
          }}
        />
      ) : null}
      {overlay?.kind === 'export' ? (
        <NameDialog
          title={t('archive.exportModalTitle')}
          hint={t('archive.exportModalHint')}
          initialName={overlay.name}
          extension=".sluicedb"
          cancelLabel={t('archive.exportModalCancel')}
          confirmLabel={t('archive.exportModalConfirm')}
          onCancel={close}
          onConfirm={(name) => {
            close();
            void produce(() => exportSelection(name, t));
          }}
        />
      ) : null}
      {overlay?.kind === 'download' ? (
        <NameDialog
          title={t('archive.downloadModalTitle')}
          hint={t(multi ? 'archive.downloadModalHintMulti' : 'archive.downloadModalHintSingle')}
          initialName={overlay.name}
          extension={multi ? '.zip' : '.xlsx'}
          cancelLabel={t('archive.exportModalCancel')}
          confirmLabel={t('archive.exportModalConfirm')}
          onCancel={close}
          onConfirm={(name) => {
            close();
            void produce(() => downloadSelection(name, t));
          }}
        />
      ) : null}
      {busy ? (
        <div data-testid="archive-busy" aria-busy="true" style={{ position: 'fixed', inset: 0, background: theme.colors.bg, opacity: 0.7, zIndex: 30 }} />
      ) : null}
    </ScreenLayout>
  );
}
