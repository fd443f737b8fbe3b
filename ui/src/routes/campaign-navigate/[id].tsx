import { useParams } from 'react-router';
import { NavigateScreen } from '@/screens/campaign';

export default function NavigateRoute() {
  const { id = '' } = useParams();
  return <NavigateScreen id={id} />;
}
