import { PendingScreen } from '@/shell';

export default function DeviceConfigScreen() {
  return <PendingScreen titleKey="deviceConfig.title" />;
}
