import type { TFunction } from 'i18next';
import type { UpdaterState } from '@/lib/updater';

/** The update block's status line for the updater's state. */
export function updateStatusText(s: Pick<UpdaterState, 'status' | 'info' | 'error'>, t: TFunction): string {
  switch (s.status) {
    case 'available':
      // Without the update's details there is nothing to name; the idle line stands instead.
      return s.info ? t('updater.status.available', { version: s.info.version }) : t('updater.status.idle');
    case 'upToDate':
      return t('updater.status.upToDate');
    case 'downloading':
      return t('updater.status.downloading');
    case 'error':
      return t('updater.status.error', { error: s.error ?? '' });
    default:
      return t('updater.status.idle');
  }
}
