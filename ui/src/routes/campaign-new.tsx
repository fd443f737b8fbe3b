import { PendingScreen } from '@/shell';

export default function NewCampaignScreen() {
  return <PendingScreen titleKey="campaignNew.title" />;
}
