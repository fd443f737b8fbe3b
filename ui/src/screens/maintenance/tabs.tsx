// The Chamber, System, Calibration and Advanced tabs.
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Button, Card, TextField, ToggleField } from '@/components';
import { confirmAlert } from '@/lib/confirm';
import { versionGte } from '@/lib/gates/firmware';
import { roundConfigFloat } from '@/lib/instrument/boards';
import {
  cuveloReset,
  cuveloSaveConfig,
  GAS_COMP_FLAG_RH,
  GAS_COMP_FLAG_TEMP,
  readCuveloConfig,
  writeCuveloConfig,
  type CuveloConfig,
} from '@/lib/instrument/cuvelo';
import { beginSensorScanSession } from '@/lib/instrument/sensorScan';
import { isMaintenancePassword } from '@/lib/settings/maintenanceUnlock';
import { useStore, type InstrumentInfo } from '@/lib/store';
import { leadingNumber } from '@/screens/device';
import { useTheme } from '@/theme';
import { changeIdCommand, command } from './commands';
import { ActionRow, Message } from './parts';
import { Spinner } from '@/components/Spinner';

export interface TabProps {
  instrument: InstrumentInfo;
  running: boolean;
  /** Runs one command at a time and reports its outcome. */
  run: (op: { run: () => Promise<unknown>; ignoreAnswer: boolean }) => Promise<void>;
}

export function ChamberTab({ instrument, running, run }: TabProps) {
  const { t } = useTranslation();
  return (
    <>
      <ActionRow
        icon="maximize-2"
        label={t('deviceMaintenance.chamber.open')}
        description={t('deviceMaintenance.chamber.openDesc')}
        button={t('deviceMaintenance.chamber.openBtn')}
        busy={running}
        onPress={() => run(command(instrument, 'open'))}
      />
      <ActionRow
        icon="minimize-2"
        label={t('deviceMaintenance.chamber.close')}
        description={t('deviceMaintenance.chamber.closeDesc')}
        button={t('deviceMaintenance.chamber.closeBtn')}
        busy={running}
        onPress={() => run(command(instrument, 'close'))}
      />
    </>
  );
}

export function SystemTab({ instrument, running, run }: TabProps) {
  const { t } = useTranslation();
  const scan = command(instrument, 'scan');
  return (
    <>
      <ActionRow
        icon="search"
        label={t('deviceMaintenance.system.scanSensors')}
        description={t('deviceMaintenance.system.scanSensorsDesc')}
        button={t('deviceMaintenance.system.scanBtn')}
        busy={running}
        onPress={() => {
          if (running) return;
          beginSensorScanSession();
          return run(scan);
        }}
      />
      <ActionRow
        icon="trash-2"
        variant="destructive"
        label={t('deviceMaintenance.system.formatSd')}
        description={t('deviceMaintenance.system.formatSdDesc')}
        button={t('deviceMaintenance.system.formatBtn')}
        busy={running}
        onPress={() =>
          confirmAlert({
            title: t('deviceMaintenance.system.formatSdConfirmTitle'),
            message: t('deviceMaintenance.system.formatSdConfirmMsg'),
            confirmLabel: t('deviceMaintenance.confirm'),
            cancelLabel: t('deviceMaintenance.cancel'),
            destructive: true,
            onConfirm: () => void run(command(instrument, 'formatSd')),
          })
        }
      />
      {versionGte(instrument.fwVersion, 0, 6, 30) && (
        <ActionRow
          icon="upload-cloud"
          label={t('deviceMaintenance.system.sendUnsent')}
          description={t('deviceMaintenance.system.sendUnsentDesc')}
          button={t('deviceMaintenance.system.sendBtn')}
          busy={running}
          onPress={() => run(command(instrument, 'sendUnsent'))}
        />
      )}
    </>
  );
}

type CalibrationTexts = Record<'ch4A' | 'ch4B' | 'sgxTCal' | 'sgxRhCal' | 'sgxBeta' | 'sgxZ1' | 'sgxZ2', string>;
const CALIBRATION_FIELDS = ['ch4A', 'ch4B', 'sgxTCal', 'sgxRhCal', 'sgxBeta', 'sgxZ1', 'sgxZ2'] as const;

export function CalibrationTab({ instrument, running, run }: TabProps) {
  const { t } = useTranslation();
  const theme = useTheme();
  const [loading, setLoading] = useState(true);
  const [unavailable, setUnavailable] = useState(false);
  const [texts, setTexts] = useState<CalibrationTexts | null>(null);
  const [switches, setSwitches] = useState({ ch4HumComp: true, temp: true, rh: false });

  useEffect(() => {
    let live = true;
    setLoading(true);
    readCuveloConfig(instrument.address)
      .catch(() => null)
      .then((block) => {
        if (!live) return;
        if (block) {
          // Float32 values show with the 7 digits they hold, not their binary tail.
          setTexts(Object.fromEntries(CALIBRATION_FIELDS.map((k) => [k, String(roundConfigFloat(block[k]))])) as CalibrationTexts);
          setSwitches({
            ch4HumComp: block.ch4HumComp,
            temp: (block.sgxCompFlags & GAS_COMP_FLAG_TEMP) !== 0,
            rh: (block.sgxCompFlags & GAS_COMP_FLAG_RH) !== 0,
          });
          setUnavailable(false);
        } else {
          setUnavailable(true);
        }
        setLoading(false);
      });
    return () => {
      live = false;
    };
  }, [instrument.address]);

  if (loading) return <Spinner size={18} color={theme.accent} />;
  if (unavailable || !texts) return <Message>{t('deviceMaintenance.cuvelo.unavailable')}</Message>;

  const field = (k: (typeof CALIBRATION_FIELDS)[number]) => (
    <TextField key={k} label={t(`deviceMaintenance.cuvelo.${k}`)} value={texts[k]} keyboardType="decimal-pad" onChange={(v) => setTexts({ ...texts, [k]: v })} />
  );
  const save = () => {
    const numbers = Object.fromEntries(CALIBRATION_FIELDS.map((k) => [k, leadingNumber(texts[k])]));
    if (Object.values(numbers).some((n) => !Number.isFinite(n))) {
      useStore.getState().showSnackbar(t('deviceMaintenance.cuvelo.invalid'), 'err');
      return;
    }
    const block = {
      ...(numbers as Omit<CuveloConfig, 'ch4HumComp' | 'sgxCompFlags'>),
      ch4HumComp: switches.ch4HumComp,
      sgxCompFlags: (switches.temp ? GAS_COMP_FLAG_TEMP : 0) + (switches.rh ? GAS_COMP_FLAG_RH : 0),
    };
    return run({
      run: async () => {
        await writeCuveloConfig(instrument.address, block);
        await cuveloSaveConfig(instrument.address);
      },
      ignoreAnswer: false,
    });
  };
  return (
    <>
      <Card>
        <div style={{ fontWeight: 700, color: theme.colors.text }}>{t('deviceMaintenance.cuvelo.ch4Title')}</div>
        {field('ch4A')}
        {field('ch4B')}
        <ToggleField label={t('deviceMaintenance.cuvelo.ch4HumComp')} value={switches.ch4HumComp} onChange={(v) => setSwitches({ ...switches, ch4HumComp: v })} />
      </Card>
      <Card>
        <div style={{ fontWeight: 700, color: theme.colors.text }}>{t('deviceMaintenance.cuvelo.sgxTitle')}</div>
        <ToggleField label={t('deviceMaintenance.cuvelo.tempComp')} value={switches.temp} onChange={(v) => setSwitches({ ...switches, temp: v })} />
        <ToggleField label={t('deviceMaintenance.cuvelo.rhComp')} value={switches.rh} onChange={(v) => setSwitches({ ...switches, rh: v })} />
        {field('sgxTCal')}
        {field('sgxRhCal')}
        {field('sgxBeta')}
        {field('sgxZ1')}
        {field('sgxZ2')}
      </Card>
      <Message>{t('deviceMaintenance.cuvelo.saveNote')}</Message>
      <Button label={t('deviceMaintenance.cuvelo.saveBtn')} disabled={running} onPress={save} />
      <ActionRow
        icon="refresh-cw"
        variant="destructive"
        label={t('deviceMaintenance.cuvelo.reset')}
        description={t('deviceMaintenance.cuvelo.resetDesc')}
        button={t('deviceMaintenance.cuvelo.resetBtn')}
        busy={running}
        onPress={() =>
          confirmAlert({
            title: t('deviceMaintenance.cuvelo.resetConfirmTitle'),
            message: t('deviceMaintenance.cuvelo.resetConfirmMsg'),
            confirmLabel: t('deviceMaintenance.cuvelo.resetBtn'),
            cancelLabel: t('deviceMaintenance.cancel'),
            destructive: true,
            onConfirm: () => void run({ run: () => cuveloReset(instrument.address), ignoreAnswer: false }),
          })
        }
      />
    </>
  );
}

/** The new id typed: a decimal integer read from the start of the text, accepted from 1 to 999. */
export function typedId(text: string): number | null {
  const n = Number.parseInt(text.trim(), 10);
  return Number.isInteger(n) && n >= 1 && n <= 999 ? n : null;
}

export function AdvancedTab({ instrument, running, run }: TabProps) {
  const { t } = useTranslation();
  const theme = useTheme();
  const authorized = useStore((s) => s.maintenanceAuthorized);
  const [password, setPassword] = useState('');
  const [wrong, setWrong] = useState(false);
  const [newId, setNewId] = useState('');

  if (!authorized) {
    return (
      <Card>
        <div style={{ fontWeight: 700, color: theme.colors.text }}>{t('deviceMaintenance.advanced.lockTitle')}</div>
        <Message>{t('deviceMaintenance.advanced.lockDesc')}</Message>
        <TextField
          label={t('deviceMaintenance.advanced.password')}
          value={password}
          secureTextEntry
          onChange={(v) => {
            setPassword(v);
            setWrong(false);
          }}
        />
        {wrong && <Message color={theme.colors.err}>{t('deviceMaintenance.advanced.wrongPassword')}</Message>}
        <Button
          label={t('deviceMaintenance.advanced.unlock')}
          icon="unlock"
          onPress={() => {
            if (isMaintenancePassword(password)) useStore.getState().setMaintenanceAuthorized(true);
            else setWrong(true);
          }}
        />
      </Card>
    );
  }

  const id = typedId(newId);
  const destructiveConfirm = (title: string, message: string, label: string, op: Parameters<TabProps['run']>[0]) =>
    confirmAlert({ title, message, confirmLabel: label, cancelLabel: t('deviceMaintenance.cancel'), destructive: true, onConfirm: () => void run(op) });
  return (
    <>
      <Card>
        <div style={{ fontWeight: 700, color: theme.colors.text }}>{t('deviceMaintenance.advanced.changeId')}</div>
        <Message>{t('deviceMaintenance.advanced.changeIdDesc')}</Message>
        <TextField label={t('deviceMaintenance.advanced.changeIdLabel')} value={newId} keyboardType="number-pad" onChange={setNewId} />
        <Button
          label={t('deviceMaintenance.advanced.changeIdBtn')}
          disabled={running || id === null}
          onPress={() =>
            id !== null &&
            confirmAlert({
              title: t('deviceMaintenance.advanced.changeIdConfirmTitle', { id: String(id).padStart(3, '0') }),
              message: t('deviceMaintenance.advanced.changeIdConfirmMsg'),
              confirmLabel: t('deviceMaintenance.advanced.changeIdBtn'),
              cancelLabel: t('deviceMaintenance.cancel'),
              onConfirm: () => void run(changeIdCommand(instrument, id)),
            })
          }
        />
      </Card>
      <ActionRow
        icon="rotate-ccw"
        variant="destructive"
        label={t('deviceMaintenance.advanced.reset')}
        description={t('deviceMaintenance.advanced.resetDesc')}
        button={t('deviceMaintenance.advanced.resetBtn')}
        busy={running}
        onPress={() =>
          destructiveConfirm(
            t('deviceMaintenance.advanced.confirmResetTitle'),
            t('deviceMaintenance.advanced.confirmResetMsg'),
            t('deviceMaintenance.advanced.resetBtn'),
            command(instrument, 'reset'),
          )
        }
      />
      <ActionRow
        icon="power"
        variant="destructive"
        label={t('deviceMaintenance.advanced.resetToBootloader')}
        description={t('deviceMaintenance.advanced.resetToBootloaderDesc')}
        button={t('deviceMaintenance.advanced.resetToBootloaderBtn')}
        busy={running}
        onPress={() =>
          destructiveConfirm(
            t('deviceMaintenance.advanced.confirmResetBootloaderTitle'),
            t('deviceMaintenance.advanced.confirmResetBootloaderMsg'),
            t('deviceMaintenance.advanced.resetToBootloaderBtn'),
            command(instrument, 'bootloader'),
          )
        }
      />
    </>
  );
}
