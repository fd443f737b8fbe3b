import { PendingScreen } from '@/shell';

export default function LiveScreen() {
  return <PendingScreen titleKey="nav.live" />;
}
