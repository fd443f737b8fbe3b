import { PendingScreen } from '@/shell';

export default function ConnectScreen() {
  return <PendingScreen titleKey="connect.heroTitle" />;
}
