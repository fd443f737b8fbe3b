import { NewCampaignWizard } from '@/screens/campaigns';

export default function NewCampaignRoute() {
  return <NewCampaignWizard />;
}
