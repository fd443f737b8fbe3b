import { useParams } from 'react-router';
import { CampaignScreen } from '@/screens/campaign';

export default function CampaignRoute() {
  const { id = '' } = useParams();
  return <CampaignScreen id={id} />;
}
