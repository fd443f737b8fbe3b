import { PendingScreen } from '@/shell';

export default function CampaignsScreen() {
  return <PendingScreen titleKey="campaigns.title" />;
}
