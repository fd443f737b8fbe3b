import { PendingScreen } from '@/shell';

export default function DeviceScreen() {
  return <PendingScreen titleKey="nav.device" />;
}
