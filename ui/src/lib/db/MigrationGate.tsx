import { useEffect, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { getDb } from './database';
import { runLegacyMigration } from './legacy';

/** Light-theme defaults, used until the page's theme sets the variables. */
const ACCENT = 'var(--sluice-accent, #6e3759)';
const BACKGROUND = 'var(--sluice-bg, #ffffff)';

function ArchiveUnreadableBanner() {
  const { t } = useTranslation();
  return (
    <div role="alert" style={{ padding: '8px 16px', background: 'var(--sluice-err, #b3261e)', color: '#fff' }}>
      {t('archive.readFailed')}
    </div>
  );
}

/**
 * Runs the one-time legacy migration before the application shows. While it works only a centred activity
 * indicator is on screen; afterwards the children, with a banner when the stored archive could not be read.
 */
export function MigrationGate({ children }: { children: ReactNode }) {
  const [migrating, setMigrating] = useState(true);
  const [unreadable, setUnreadable] = useState(false);

  useEffect(() => {
    let live = true;
    void runLegacyMigration().then(() => {
      if (live) setMigrating(false);
    });
    getDb().then(
      (db) => {
        if (live) setUnreadable(db.unreadable !== null);
      },
      (error: unknown) => console.error('[db] the database could not be opened:', error),
    );
    return () => {
      live = false;
    };
  }, []);

  if (migrating) {
    return (
      <div
        data-testid="migration-indicator"
        style={{ position: 'fixed', inset: 0, display: 'grid', placeItems: 'center', background: BACKGROUND }}
      >
        <div role="progressbar" aria-busy="true" style={{ width: 160, height: 2, overflow: 'hidden' }}>
          <div style={{ width: '35%', height: '100%', background: ACCENT }} />
        </div>
      </div>
    );
  }
  return (
    <>
      {unreadable && <ArchiveUnreadableBanner />}
      {children}
    </>
  );
}
