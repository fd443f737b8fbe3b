import { useTranslation } from 'react-i18next';
import { Card, SelectDropdown } from '@/components';
import type { Campaign } from '@/lib/types';

const NONE = '';

export interface CampaignCardProps {
  campaigns: readonly Campaign[];
  campaignId: string | null;
  onChange: (campaignId: string | null) => void;
}

export function CampaignCard({ campaigns, campaignId, onChange }: CampaignCardProps) {
  const { t } = useTranslation();
  return (
    <Card>
      <span style={{ fontWeight: 700 }}>{t('campaigns.field')}</span>
      <SelectDropdown<string>
        value={campaignId ?? NONE}
        options={[{ value: NONE, label: t('campaigns.none') }, ...campaigns.map((c) => ({ value: c.id, label: c.name }))]}
        onChange={(v) => onChange(v === NONE ? null : v)}
      />
    </Card>
  );
}
