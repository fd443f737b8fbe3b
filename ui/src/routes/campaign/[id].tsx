import { PendingScreen } from '@/shell';

export default function CampaignScreen() {
  return <PendingScreen titleKey="campaigns.field" />;
}
