import { useTranslation } from 'react-i18next';
import type { TFunction } from 'i18next';
import { Icon } from '@/components';
import { isUpdaterAvailable, useUpdaterStore, type UpdaterState } from '@/lib/updater';
import { useTheme } from '@/theme';
import { Layer } from '@/components/layers';

export interface BannerView {
  text: string;
  failed: boolean;
  busy: boolean;
}

/** The download's percentage, or null when its total is unknown (null or 0). */
export function downloadPercent(progress: UpdaterState['progress']): number | null {
  if (!progress || !progress.total) return null;
  return Math.round((100 * progress.downloaded) / progress.total);
}

/** What the banner shows for the updater's state, or null for nothing. */
export function bannerView(s: Pick<UpdaterState, 'status' | 'info' | 'progress' | 'error' | 'dismissed'>, t: TFunction): BannerView | null {
  if (!s.info) return null;
  const busy = s.status === 'downloading' || s.status === 'ready';
  const failed = s.status === 'error';
  // A failure stays shown even after the operator closed the banner.
  if (!busy && !failed && s.dismissed) return null;
  let text: string;
  if (s.status === 'ready') text = t('updater.banner.restarting');
  else if (s.status === 'downloading') {
    const pct = downloadPercent(s.progress);
    text = pct === null ? t('updater.banner.downloading') : t('updater.banner.downloadingPct', { pct });
  } else if (failed) text = t('updater.banner.failed', { error: s.error ?? '' });
  else text = t('updater.banner.available', { version: s.info.version });
  return { text, failed, busy };
}

export function UpdateBanner() {
  const theme = useTheme();
  const { t } = useTranslation();
  const state = useUpdaterStore();
  if (!isUpdaterAvailable()) return null;
  const view = bannerView(state, t);
  if (!view) return null;

  return (
    <Layer name="updateBanner">
      <div
        role="alert"
        data-testid="update-banner"
        data-failed={view.failed || undefined}
        style={{
          position: 'fixed',
          top: 'calc(env(safe-area-inset-top, 0px) + 8px)',
          left: 16,
          right: 16,
          display: 'flex',
          alignItems: 'center',
          gap: 10,
          padding: '10px 12px',
          borderRadius: 10,
          background: view.failed ? theme.colors.err : theme.accent,
          color: '#fff',
          boxShadow: '0 4px 14px rgba(0, 0, 0, 0.25)',
        }}
      >
        <Icon name={view.failed ? 'alert-triangle' : 'download'} size={18} color="#fff" />
        <span style={{ flex: 1, fontSize: 13, overflow: 'hidden', display: '-webkit-box', WebkitLineClamp: 2, WebkitBoxOrient: 'vertical' }}>
          {view.text}
        </span>
        {view.busy ? null : (
          <>
            <button
              type="button"
              onClick={() => void (view.failed ? state.check() : state.install())}
              style={{
                border: 'none',
                borderRadius: 999,
                padding: '5px 12px',
                background: '#fff',
                color: view.failed ? theme.colors.err : theme.accent,
                fontSize: 12,
                fontWeight: 600,
                cursor: 'pointer',
              }}
            >
              {view.failed ? t('updater.retry') : t('updater.updateNow')}
            </button>
            <button
              type="button"
              aria-label={t('deviceMaintenance.firmware.close')}
              onClick={state.dismiss}
              style={{ border: 'none', background: 'transparent', padding: 2, cursor: 'pointer', lineHeight: 0 }}
            >
              <Icon name="x" size={18} color="#fff" />
            </button>
          </>
        )}
      </div>
    </Layer>
  );
}
