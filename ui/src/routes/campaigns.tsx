import { CampaignsScreen } from '@/screens/campaigns';

export default function CampaignsRoute() {
  return <CampaignsScreen />;
}
