// Firmware of the instrument, its boards and the accumulation chamber: the versions, a check against the
// firmware server, an update from the server or from a file.
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Button, Card, IndeterminateBar } from '@/components';
import { confirmAlert } from '@/lib/confirm';
import { readFileBytes } from '@/lib/export';
import { UNKNOWN_VERSION } from '@/lib/gates/firmware';
import {
  CHAMBER_FW_STREAM,
  CUVELO_FW_STREAM,
  TARN_FW_STREAM,
  downloadFirmware,
  fetchLatestFirmware,
  isNewerVersion,
  updateChamberFirmware,
  updateCuveloFirmware,
  updateTarnFirmware,
  updateVexelFirmware,
  type FirmwareRelease,
} from '@/lib/firmware';
import {
  isConfigurableVexel,
  refreshDetectedVexels,
  vexelConfigSupported,
  vexelConfigSupportedForVexel,
  vexelStream,
  VEXEL_TYPE_KEY,
  type DetectedVexel,
} from '@/lib/instrument/boards';
import { useStore, type InstrumentInfo } from '@/lib/store';
import { useTheme } from '@/theme';
import { BoardConfigDialog } from './BoardConfigDialog';
import { ActionRow, Message } from './parts';

type Updater = (image: Uint8Array) => Promise<boolean>;

const updateRunning = (phase: string) => phase !== 'idle' && phase !== 'done' && phase !== 'error';

/**
 * Asks, then fetches the bytes and hands them to the updater. No bytes (a cancelled pick, a failed download)
 * returns the dialog to idle; an empty image also says so.
 */
function useUpdateProcedure() {
  const { t } = useTranslation();
  return (source: () => Promise<Uint8Array | null>, updater: Updater, failedMessage?: string) =>
    confirmAlert({
      title: t('deviceMaintenance.firmware.confirmTitle'),
      message: t('deviceMaintenance.firmware.confirmMsg'),
      confirmLabel: t('deviceMaintenance.firmware.updateBtn'),
      cancelLabel: t('deviceMaintenance.cancel'),
      onConfirm: () =>
        void (async () => {
          const store = useStore.getState();
          store.setFwUpdate({ phase: 'preparing', progress: 0, error: null });
          const bytes = await source().catch(() => null);
          if (!bytes || bytes.length === 0) {
            useStore.getState().setFwUpdate({ phase: 'idle', progress: 0, error: null });
            if (bytes) useStore.getState().showSnackbar(t('deviceMaintenance.firmware.emptyFile'), 'err');
            else if (failedMessage) useStore.getState().showSnackbar(failedMessage, 'err');
            return;
          }
          await updater(bytes).catch(() => false);
        })(),
    });
}

/** One firmware: its version card, a check, the update to a newer release and an install from a file. */
function FirmwarePart({ title, name, installed, updater }: { title?: string; name: string; installed: string | null; updater: Updater }) {
  const { t } = useTranslation();
  const theme = useTheme();
  const phase = useStore((s) => s.fwUpdate.phase);
  const [release, setRelease] = useState<FirmwareRelease | null>(null);
  const [checking, setChecking] = useState(false);
  const busy = updateRunning(phase);
  const check = async () => {
    setChecking(true);
    try {
      const found = await fetchLatestFirmware(name);
      if (!found) useStore.getState().showSnackbar(t('deviceMaintenance.firmware.checkFailed'), 'err');
      setRelease(found);
    } finally {
      setChecking(false);
    }
  };
  return (
    <>
      <VersionCard title={title} installed={installed} release={release} />
      <ActionRow
        icon="refresh-cw"
        label={t('deviceMaintenance.firmware.checkLabel')}
        description={t('deviceMaintenance.firmware.checkDesc')}
        button={t('deviceMaintenance.firmware.checkBtn')}
        busy={checking || busy}
        onPress={check}
      />
      <ReleaseActions name={name} installed={installed} release={release} updater={updater} />
      {!title && <div style={{ height: 1, background: theme.colors.border }} />}
    </>
  );
}

/** "Update to" a newer release from the server, and "Install from file". */
function ReleaseActions({ name, installed, release, updater }: { name: string; installed: string | null; release: FirmwareRelease | null; updater: Updater }) {
  const { t } = useTranslation();
  const busy = updateRunning(useStore((s) => s.fwUpdate.phase));
  const procedure = useUpdateProcedure();
  return (
    <>
      {release && installed !== null && isNewerVersion(release.version, installed) && (
        <ActionRow
          icon="download-cloud"
          variant="primary"
          label={t('deviceMaintenance.firmware.updateToBtn', { version: release.version })}
          description={release.notes}
          button={t('deviceMaintenance.firmware.updateToBtn', { version: release.version })}
          disabled={busy}
          onPress={() => procedure(() => downloadFirmware(name, release.version), updater, t('deviceMaintenance.firmware.checkFailed'))}
        />
      )}
      <ActionRow
        icon="file"
        label={t('deviceMaintenance.firmware.fileLabel')}
        description={t('deviceMaintenance.firmware.fileDesc', { name })}
        button={t('deviceMaintenance.firmware.fileBtn')}
        busy={busy}
        onPress={() => procedure(() => readFileBytes('.bin'), updater)}
      />
    </>
  );
}

function VersionCard({ title, installed, release }: { title?: string; installed: string | null; release: FirmwareRelease | null }) {
  const { t } = useTranslation();
  const theme = useTheme();
  const newer = release !== null && installed !== null && isNewerVersion(release.version, installed);
  return (
    <Card>
      {title && <div style={{ fontWeight: 700, color: theme.colors.text }}>{title}</div>}
      <div data-testid="fw-current" style={{ fontSize: 13, color: theme.colors.textMuted }}>
        {t('deviceMaintenance.firmware.current').toUpperCase()} <span style={{ color: theme.colors.text, fontWeight: 700 }}>{installed ?? '—'}</span>
      </div>
      {release && (
        <div data-testid="fw-latest" style={{ fontSize: 13, color: theme.colors.textMuted }}>
          {t('deviceMaintenance.firmware.latest')}{' '}
          <span style={{ color: newer ? theme.accent : theme.colors.text, fontWeight: 700 }}>{release.version}</span>
          {!newer && ` · ${t('deviceMaintenance.firmware.upToDate')}`}
        </div>
      )}
      {release?.notes && <Message>{release.notes}</Message>}
    </Card>
  );
}

function BoardsPart({ instrument }: { instrument: InstrumentInfo }) {
  const { t } = useTranslation();
  const theme = useTheme();
  const detected = useStore((s) => s.detectedVexels as DetectedVexel[] | null);
  const detecting = useStore((s) => s.vexelDetecting);
  const phase = useStore((s) => s.fwUpdate.phase);
  const [releases, setReleases] = useState<Record<string, FirmwareRelease | null>>({});
  const [configuring, setConfiguring] = useState<DetectedVexel | null>(null);

  useEffect(() => {
    if (!detected || detected.length === 0) return;
    let live = true;
    const names = [...new Set(detected.map((b) => vexelStream[b.type]).filter((n): n is string => Boolean(n)))];
    void Promise.all(names.map(async (n) => [n, await fetchLatestFirmware(n)] as const)).then((found) => {
      // A newer list has its own fetch: this one's answers are dropped.
      if (live) setReleases(Object.fromEntries(found));
    });
    return () => {
      live = false;
    };
  }, [detected]);

  const busy = updateRunning(phase);
  const boardName = (type: number) => t(`deviceMaintenance.firmware.vexelTypes.${VEXEL_TYPE_KEY[type] ?? ''}`);
  return (
    <>
      <div style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
        <div style={{ flex: 1, fontWeight: 700, color: theme.colors.text }}>{t('deviceMaintenance.firmware.vexelTitle')}</div>
        <ActionButton label={t('deviceMaintenance.firmware.rescan')} busy={detecting} disabled={busy} onPress={() => refreshDetectedVexels()} />
      </div>
      <IndeterminateBar visible={detecting && !detected} />
      {detected && detected.length === 0 && <Message>{t('deviceMaintenance.firmware.vexelNone')}</Message>}
      {(detected ?? []).map((b) => {
        const name = vexelStream[b.type] ?? '';
        const release = releases[name] ?? null;
        const configurable = vexelConfigSupported(instrument.fwVersion) && isConfigurableVexel(b.type) && vexelConfigSupportedForVexel(b.version, b.type);
        return (
          <div key={b.type} data-testid={`board-${b.type}`} style={{ display: 'flex', flexDirection: 'column', gap: 10 }}>
            <VersionCard title={boardName(b.type)} installed={b.version} release={release} />
            <ReleaseActions name={name} installed={b.version} release={release} updater={(img) => updateVexelFirmware(b.type, img)} />
            {configurable && (
              <ActionRow
                icon="sliders"
                label={t('deviceMaintenance.firmware.configLabel')}
                description={t('deviceMaintenance.firmware.configDesc')}
                button={t('deviceMaintenance.firmware.configBtn')}
                onPress={() => setConfiguring(b)}
              />
            )}
          </div>
        );
      })}
      {configuring && <BoardConfigDialog type={configuring.type} name={boardName(configuring.type)} onClose={() => setConfiguring(null)} />}
    </>
  );
}

function ActionButton(props: { label: string; busy?: boolean; disabled?: boolean; onPress: () => unknown }) {
  return <Button size="sm" variant="ghost" {...props} />;
}

export function FirmwareTab({ instrument }: { instrument: InstrumentInfo }) {
  const { t } = useTranslation();
  const chamber = useStore((s) => s.peripherals.find((p) => p.kind === 'chamber' && p.connected));
  const chamberFw = useStore((s) => s.chamberFwVersion);
  const cuvelo = instrument.model === 'Cuvelo';
  return (
    <>
      <FirmwarePart
        name={cuvelo ? CUVELO_FW_STREAM : TARN_FW_STREAM}
        installed={instrument.fwVersion || UNKNOWN_VERSION}
        updater={cuvelo ? updateCuveloFirmware : updateTarnFirmware}
      />
      {!cuvelo && <BoardsPart instrument={instrument} />}
      {!cuvelo && chamber && (
        <FirmwarePart title={t('deviceMaintenance.firmware.chamberTitle')} name={CHAMBER_FW_STREAM} installed={chamberFw} updater={updateChamberFirmware} />
      )}
    </>
  );
}
