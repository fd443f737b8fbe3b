// A board's calibration: read when the dialog opens, edited as texts, written with a read-back.
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Button, TextField, ToggleField } from '@/components';
import { Spinner } from '@/components/Spinner';
import { getVexelConfig, isBoolField, setVexelConfig, VEXEL_CONFIG_SCHEMA, VEXELType } from '@/lib/instrument/boards';
import { useStore } from '@/lib/store';
import { leadingNumber } from '@/screens/device';
import { useTheme } from '@/theme';
import { Message, Sheet } from './parts';

export function BoardConfigDialog({ type, name, onClose }: { type: number; name: string; onClose: () => void }) {
  const { t, i18n } = useTranslation();
  const theme = useTheme();
  const fields = VEXEL_CONFIG_SCHEMA[type]?.fields ?? [];
  const [texts, setTexts] = useState<Record<string, string> | null>(null);
  const [loading, setLoading] = useState(true);
  const [failed, setFailed] = useState(false);
  const [saving, setSaving] = useState(false);
  const [attempt, setAttempt] = useState(0);

  useEffect(() => {
    let live = true;
    setLoading(true);
    setFailed(false);
    const schemaFields = VEXEL_CONFIG_SCHEMA[type]?.fields ?? [];
    getVexelConfig(type)
      .catch(() => null)
      .then((values) => {
        if (!live) return;
        if (values) {
          setTexts(
            Object.fromEntries(
              schemaFields.map((f) => [f.key, String(Number.isFinite(values[f.key]) ? values[f.key] : f.default)]),
            ),
          );
        } else {
          setFailed(true);
        }
        setLoading(false);
      });
    return () => {
      live = false;
    };
  }, [type, attempt]);

  const save = async () => {
    if (!texts) return;
    const values: Record<string, number> = {};
    for (const f of fields) {
      const n = leadingNumber(texts[f.key] ?? '');
      if (!Number.isFinite(n)) {
        useStore.getState().showSnackbar(t('deviceMaintenance.vexelConfig.invalid'), 'err');
        return;
      }
      values[f.key] = n;
    }
    setSaving(true);
    try {
      if (await setVexelConfig(type, values).catch(() => false)) {
        useStore.getState().showSnackbar(t('deviceMaintenance.vexelConfig.saved'), 'ok');
        onClose();
      } else {
        useStore.getState().showSnackbar(t('deviceMaintenance.vexelConfig.saveFailed'), 'err');
      }
    } finally {
      setSaving(false);
    }
  };

  const label = (key: string) => {
    const k = `deviceMaintenance.vexelConfig.fields.${key}`;
    return i18n.exists(k) ? t(k) : key;
  };
  const close = () => {
    if (!saving) onClose();
  };
  return (
    <Sheet title={t('deviceMaintenance.vexelConfig.title', { name })} onClose={close} testId="board-config">
      <Message>{t(type === VEXELType.AcCh ? 'deviceMaintenance.vexelConfig.hintAcCh' : 'deviceMaintenance.vexelConfig.hint')}</Message>
      {loading && <Spinner size={18} color={theme.accent} />}
      {!loading && failed && <Message color={theme.colors.err}>{t('deviceMaintenance.vexelConfig.readFailed')}</Message>}
      {!loading &&
        texts &&
        !failed &&
        fields
          .filter((f) => f.editable !== false)
          .map((f) =>
            isBoolField(f) ? (
              <ToggleField
                key={f.key}
                label={label(f.key)}
                value={texts[f.key] === '1'}
                onChange={(on) => setTexts({ ...texts, [f.key]: on ? '1' : '0' })}
              />
            ) : (
              <TextField
                key={f.key}
                label={label(f.key)}
                value={texts[f.key] ?? ''}
                keyboardType="decimal-pad"
                onChange={(v) => setTexts({ ...texts, [f.key]: v })}
              />
            ),
          )}
      <div style={{ display: 'flex', gap: 8 }}>
        <Button label={t('deviceMaintenance.vexelConfig.cancel')} variant="ghost" flex={1} disabled={saving} onPress={close} />
        {failed ? (
          <Button label={t('deviceMaintenance.vexelConfig.retry')} flex={1} onPress={() => setAttempt((a) => a + 1)} />
        ) : (
          <Button label={t('deviceMaintenance.vexelConfig.save')} flex={1} disabled={loading} busy={saving} onPress={save} />
        )}
      </div>
    </Sheet>
  );
}
