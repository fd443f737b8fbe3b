import { LiveScreen } from '@/screens/live/screen';

export default function LiveRoute() {
  return <LiveScreen />;
}
