import { DeviceScreen } from '@/screens/device';

export default function DeviceRoute() {
  return <DeviceScreen />;
}
