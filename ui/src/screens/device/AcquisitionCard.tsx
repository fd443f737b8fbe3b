// The parameters of a portable acquisition and its start.
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useNavigate } from 'react-router';
import { Button, Card, FieldRow, SelectField, TextField, ToggleField } from '@/components';
import { addHc } from '@/lib/db';
import { versionGte } from '@/lib/gates/firmware';
import { guardUnsavedThenStart, startAcquisition } from '@/lib/instrument/acquisition';
import { useStore, type InstrumentInfo, type Sensor } from '@/lib/store';
import type { ChamberHeight } from '@/lib/types';
import { useTheme } from '@/theme';
import { AddHeightDialog } from './AddHeightDialog';
import { loadHeights } from './heights';
import { CardHeader, isRunningMode } from './modeStyle';
import { startParamsFrom } from './startParams';

export const INTERVAL_OPTIONS = [
  { label: '500 ms', value: 500 },
  { label: '1 s', value: 1000 },
  { label: '1.5 s', value: 1500 },
  { label: '2 s', value: 2000 },
  { label: '2.5 s', value: 2500 },
  { label: '3 s', value: 3000 },
] as const;

const GSS_STREAM = '53a4';
const OTHER_CO2_STREAMS = ['53aa', '53ae', '53d2', '53f0'];

/** The GSS filter is offered for a non-Cuvelo from 0.6.36 with a CO₂ GSS stream; the zero only without another CO₂ sensor. */
export function gssFieldsShown(instrument: InstrumentInfo, sensors: readonly Sensor[]) {
  const filter =
    instrument.model !== 'Cuvelo' && versionGte(instrument.fwVersion, 0, 6, 36) && sensors.some((s) => s.id === GSS_STREAM);
  const zero = filter && !sensors.some((s) => OTHER_CO2_STREAMS.includes(s.id));
  return { filter, zero };
}

export function AcquisitionCard({ instrument }: { instrument: InstrumentInfo }) {
  const { t } = useTranslation();
  const theme = useTheme();
  const navigate = useNavigate();
  const sensors = useStore((s) => s.sensors);
  const mode = useStore((s) => s.sensorMode);
  const chamberHc = useStore((s) => s.chamberHc);
  const setChamberHc = useStore((s) => s.setChamberHc);
  const [expanded, setExpanded] = useState(true);
  const [intervalMs, setIntervalMs] = useState(1000);
  const [mfc, setMfc] = useState('800');
  const [gssFilter, setGssFilter] = useState('64');
  const [zeroOn, setZeroOn] = useState(true);
  const [gssZero, setGssZero] = useState('417');
  const [busy, setBusy] = useState(false);
  const [heights, setHeights] = useState<ChamberHeight[]>([]);
  const [adding, setAdding] = useState(false);

  useEffect(() => {
    let live = true;
    loadHeights()
      .then((list) => live && setHeights(list))
      .catch((e: unknown) => console.warn('[device] chamber heights could not be read:', e));
    return () => {
      live = false;
    };
  }, []);

  const running = isRunningMode(mode);
  const shown = gssFieldsShown(instrument, sensors);

  const start = () => {
    if (busy || running) return;
    const params = startParamsFrom({ intervalMs, mfc, gssFilter, setGssZero: zeroOn, gssZero });
    // Nothing is sent and no series is lost when a value would not fit the start record.
    if (!params) {
      useStore.getState().showSnackbar(t('device.acquisition.invalidParams'), 'err');
      return;
    }
    guardUnsavedThenStart(async () => {
      useStore.getState().setAcquisitionParams(params);
      setBusy(true);
      try {
        if (await startAcquisition()) void navigate('/live');
      } catch (e) {
        console.warn('[device] start failed:', e);
      } finally {
        setBusy(false);
      }
    });
  };

  const saveHeight = async (label: string, value: number) => {
    await addHc({ label, value });
    setAdding(false);
    setHeights(await loadHeights());
    setChamberHc(value);
  };

  return (
    <Card>
      <CardHeader title={t('device.acquisition.title')} expanded={expanded} onToggle={() => setExpanded((e) => !e)} />
      {expanded && (
        <>
          <FieldRow
            a={
              <SelectField
                label={t('device.acquisition.interval')}
                value={intervalMs}
                options={INTERVAL_OPTIONS}
                onChange={setIntervalMs}
              />
            }
            b={<TextField label={t('device.acquisition.mfcSetpoint')} value={mfc} onChange={setMfc} keyboardType="numeric" />}
          />
          <div style={{ fontSize: 12, fontWeight: 600, color: theme.colors.textMuted }}>{t('device.acquisition.chamberHc')}</div>
          <div style={{ display: 'flex', gap: 8, alignItems: 'center' }}>
            <div style={{ flex: 1 }}>
              <SelectField
                value={chamberHc}
                options={heights.map((h) => ({ value: h.value, label: `${h.label} · ${h.value} m` }))}
                onChange={setChamberHc}
              />
            </div>
            <Button label="+" variant="tinted" size="sm" onPress={() => setAdding(true)} />
          </div>
          {shown.filter && (
            <TextField label={t('device.acquisition.gssFilter')} value={gssFilter} onChange={setGssFilter} keyboardType="numeric" />
          )}
          {shown.zero && <ToggleField label={t('device.acquisition.setGssZero')} value={zeroOn} onChange={setZeroOn} />}
          {shown.zero && zeroOn && (
            <TextField label={t('device.acquisition.gssZeroOffset')} value={gssZero} onChange={setGssZero} keyboardType="numeric" />
          )}
          {running ? (
            <Button
              label={t('device.acquisition.goToLive')}
              icon="arrow-right"
              style={{ background: theme.colors.ok, borderColor: theme.colors.ok }}
              onPress={() => navigate('/live')}
            />
          ) : (
            <Button label={t('device.acquisition.start')} icon="play" busy={busy} onPress={start} />
          )}
        </>
      )}
      {adding && <AddHeightDialog onClose={() => setAdding(false)} onSave={saveHeight} />}
    </Card>
  );
}
