import { useParams } from 'react-router';
import { ReviewScreen } from '@/screens/review';

export default function ReviewRoute() {
  const { id } = useParams();
  return <ReviewScreen id={Number(id)} />;
}
