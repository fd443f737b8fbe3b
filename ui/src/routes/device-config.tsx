import { DeviceConfigScreen } from '@/screens/deviceConfig';

export default function DeviceConfigRoute() {
  return <DeviceConfigScreen />;
}
