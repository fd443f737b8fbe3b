// Asks the operator for the passkey a pairing wants, whichever screen started the pairing.
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Button, TextField } from '@/components';
import { cancelPasskey, listenPasskeyRequests, submitPasskey } from '@/lib/etrex/passkey';
import { Layer } from '@/components/layers';
import { useTheme } from '@/theme';

const PASSKEY_DIGITS = 6;

/** Only the digits of an entry, at most six. */
export const passkeyDigits = (text: string) => text.replace(/\D/g, '').slice(0, PASSKEY_DIGITS);

export function EtrexPasskeyPrompt() {
  const { t } = useTranslation();
  const theme = useTheme();
  const [deviceId, setDeviceId] = useState<string | null>(null);
  const [passkey, setPasskey] = useState('');

  useEffect(() => {
    let unlisten: (() => void) | null = null;
    let live = true;
    void listenPasskeyRequests((id) => {
      // A newer request replaces the open one.
      setPasskey('');
      setDeviceId(id);
    }).then((remove) => {
      if (live) unlisten = remove;
      else remove();
    });
    return () => {
      live = false;
      unlisten?.();
    };
  }, []);

  const cancel = () => {
    if (deviceId) cancelPasskey(deviceId);
    setDeviceId(null);
  };
  const submit = () => {
    if (deviceId) submitPasskey(deviceId, passkey);
    setDeviceId(null);
  };

  useEffect(() => {
    if (!deviceId) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') cancel();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  });

  if (!deviceId) return null;

  return (
    // Above the screens and the tour, as the shell's own questions are.
    <Layer name="confirm">
      <div
        data-testid="passkey-backdrop"
        onClick={(e) => e.target === e.currentTarget && cancel()}
        style={{ position: 'fixed', inset: 0, display: 'grid', placeItems: 'center', padding: 24, background: '#00000088' }}
      >
        <div
          role="dialog"
          aria-modal="true"
          aria-label={t('device.gps.passkeyTitle')}
          style={{
            width: '100%',
            maxWidth: 360,
            boxSizing: 'border-box',
            border: `1px solid ${theme.colors.border}`,
            borderRadius: 16,
            padding: 20,
            display: 'flex',
            flexDirection: 'column',
            gap: 12,
            background: theme.colors.surface,
            color: theme.colors.text,
          }}
        >
          <div style={{ fontSize: 16, fontWeight: 700 }}>{t('device.gps.passkeyTitle')}</div>
          <div style={{ fontSize: 13, lineHeight: '18px', color: theme.colors.textMuted }}>{t('device.gps.passkeyHint')}</div>
          <TextField
            label={t('device.gps.passkeyLabel')}
            value={passkey}
            onChange={(text) => setPasskey(passkeyDigits(text))}
            keyboardType="number-pad"
            placeholder="000000"
          />
          <div style={{ display: 'flex', gap: 10 }}>
            <Button label={t('device.gps.passkeyCancel')} variant="ghost" onPress={cancel} flex={1} />
            <Button label={t('device.gps.passkeySubmit')} onPress={submit} disabled={passkey.length === 0} flex={1} />
          </div>
        </div>
      </div>
    </Layer>
  );
}
