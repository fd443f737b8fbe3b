// Every campaign as a card with its small flux map and statistics; the way to a campaign and to a new one.
import { useEffect } from 'react';
import { useTranslation } from 'react-i18next';
import { useNavigate } from 'react-router';
import { Button, CoachmarkTarget, ScreenLayout } from '@/components';
import { useStore } from '@/lib/store';
import { CampaignCard } from './CampaignCard';
import { EmptyState } from './CampaignParts';

/** Loads the campaigns and their acquisitions; a failure leaves what the store holds and is logged. */
export function loadCampaignData(): void {
  const s = useStore.getState();
  s.loadCampaigns().catch((e: unknown) => console.error('loading the campaigns failed:', e));
  s.loadCampaignAcquisitions().catch((e: unknown) => console.error("loading the campaigns' acquisitions failed:", e));
}

export function CampaignsScreen() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const campaigns = useStore((s) => s.campaigns);
  const loaded = useStore((s) => s.campaignsLoaded);

  useEffect(() => loadCampaignData(), []);

  return (
    <ScreenLayout>
      <CoachmarkTarget id="campaigns.header">
        <div style={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between', gap: 8 }}>
          <h2 style={{ margin: 0, fontSize: 20, fontWeight: 700 }}>{t('campaigns.title')}</h2>
          <Button label={t('campaigns.newCampaign')} icon="plus" size="sm" onPress={() => navigate('/campaign-new')} />
        </div>
      </CoachmarkTarget>
      {loaded && campaigns.length === 0 ? (
        <EmptyState icon="map" title={t('campaigns.empty')} hint={t('campaigns.emptyHint')} />
      ) : (
        <CoachmarkTarget id="campaigns.list">
          <div style={{ display: 'flex', flexDirection: 'column', gap: 12 }}>
            {campaigns.map((c) => (
              <CampaignCard key={c.id} campaign={c} />
            ))}
          </div>
        </CoachmarkTarget>
      )}
    </ScreenLayout>
  );
}
