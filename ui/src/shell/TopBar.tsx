import { useTranslation } from 'react-i18next';
import { BatteryIcon, batteryLevel, Icon, SluiceLogo } from '@/components';
import { useStore, type InstrumentInfo } from '@/lib/store';
import { OnboardingHelpButton } from '@/onboarding';
import { useTheme, withAlpha } from '@/theme';

export const TOP_BAR_HEIGHT = 52;

/** The battery level to show, or null for none: a Cuvelo reports no battery, and 0 V means unknown. */
export function topBarBatteryLevel(instrument: Pick<InstrumentInfo, 'model' | 'batteryPct'>): number | null {
  if (instrument.model === 'Cuvelo') return null;
  return batteryLevel(instrument.batteryPct ?? 0);
}

export function TopBar() {
  const theme = useTheme();
  const { t } = useTranslation();
  const instrument = useStore((s) => s.instrument);
  const { colors } = theme;

  return (
    <header
      data-testid="top-bar"
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: 12,
        height: TOP_BAR_HEIGHT,
        marginTop: 'env(safe-area-inset-top, 0px)',
        padding: '0 16px',
        boxSizing: 'border-box',
        flexShrink: 0,
        background: colors.surface,
        borderBottom: `1px solid ${colors.border}`,
        color: colors.text,
      }}
    >
      <SluiceLogo size={28} />
      {/* The application's name is the page's top heading; each screen's title sits below it. */}
      <h1 style={{ margin: 0, fontSize: 14, fontWeight: 600 }}>Sluice</h1>
      <span aria-hidden="true" style={{ width: 1, height: 20, background: colors.border }} />
      <div data-testid="link-status" style={{ marginLeft: 'auto', display: 'flex', alignItems: 'center', gap: 10, minWidth: 0 }}>
        {instrument ? <LinkedStatus instrument={instrument} /> : <NoDevice label={t('topbar.noDevice')} />}
      </div>
      <OnboardingHelpButton />
    </header>
  );
}

function NoDevice({ label }: { label: string }) {
  const { colors } = useTheme();
  return (
    <>
      <span aria-hidden="true" style={{ width: 8, height: 8, borderRadius: 4, background: colors.textFaint }} />
      <span style={{ fontSize: 12, color: colors.textMuted }}>{label}</span>
    </>
  );
}

function LinkedStatus({ instrument }: { instrument: InstrumentInfo }) {
  const { colors } = useTheme();
  const { t } = useTranslation();
  const level = topBarBatteryLevel(instrument);
  return (
    <>
      <span
        data-testid="link-pill"
        style={{
          display: 'inline-flex',
          alignItems: 'center',
          gap: 6,
          padding: '3px 10px',
          borderRadius: 999,
          background: withAlpha(colors.ok, '1f'),
          color: colors.ok,
          fontSize: 12,
          fontWeight: 600,
        }}
      >
        <Icon name={instrument.connection === 'wifi' ? 'wifi' : 'bluetooth'} size={13} color={colors.ok} />
        <span aria-hidden="true" style={{ width: 6, height: 6, borderRadius: 3, background: colors.ok }} />
        {t('topbar.linked')}
      </span>
      {level !== null ? <BatteryIcon level={level} /> : null}
      <span style={{ display: 'flex', flexDirection: 'column', minWidth: 0, lineHeight: 1.2 }}>
        <span style={{ fontSize: 13, fontWeight: 600, whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis' }}>
          {instrument.name}
        </span>
        {instrument.samplingPoint ? (
          <span style={{ fontSize: 11, color: colors.textMuted, whiteSpace: 'nowrap' }}>{instrument.samplingPoint}</span>
        ) : null}
      </span>
    </>
  );
}
