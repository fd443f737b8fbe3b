import { useTranslation } from 'react-i18next';
import { useLocation, useNavigate } from 'react-router';
import { Icon } from '@/components';
import { selectHasUnsavedAcquisition, useStore } from '@/lib/store';
import { useTheme } from '@/theme';
import { bottomTabs } from './tabs';

export const BOTTOM_BAR_HEIGHT = 52;

export function BottomBar() {
  const theme = useTheme();
  const { t } = useTranslation();
  const navigate = useNavigate();
  const { pathname } = useLocation();
  const connected = useStore((s) => s.instrument !== null);
  const unsaved = useStore(selectHasUnsavedAcquisition);
  const { colors } = theme;

  return (
    <nav
      role="tablist"
      data-testid="bottom-bar"
      style={{
        display: 'flex',
        flexShrink: 0,
        background: colors.surface,
        borderTop: `1px solid ${colors.border}`,
        paddingBottom: 'env(safe-area-inset-bottom, 0px)',
      }}
    >
      {bottomTabs(connected, unsaved, pathname).map((tab) => {
        const color = tab.active ? theme.accent : tab.disabled ? colors.textFaint : colors.textMuted;
        return (
          <button
            key={tab.key}
            type="button"
            role="tab"
            aria-selected={tab.active}
            aria-disabled={tab.disabled}
            data-route={tab.route}
            onClick={() => {
              if (!tab.disabled) navigate(tab.route);
            }}
            style={{
              position: 'relative',
              flex: 1,
              height: BOTTOM_BAR_HEIGHT,
              display: 'flex',
              flexDirection: 'column',
              alignItems: 'center',
              justifyContent: 'center',
              gap: 3,
              border: 'none',
              background: 'transparent',
              color,
              opacity: tab.disabled ? 0.4 : 1,
              cursor: tab.disabled ? 'default' : 'pointer',
            }}
          >
            {tab.active ? (
              <span aria-hidden="true" style={{ position: 'absolute', top: 0, left: '20%', right: '20%', height: 2, background: theme.accent }} />
            ) : null}
            <Icon name={tab.icon} size={22} color={color} />
            <span style={{ fontSize: 10, fontWeight: 500 }}>{t(tab.labelKey)}</span>
          </button>
        );
      })}
    </nav>
  );
}
