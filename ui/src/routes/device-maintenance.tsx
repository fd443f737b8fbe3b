import { MaintenanceScreen } from '@/screens/maintenance';

export { SensorScanModal } from '@/screens/maintenance';

export default function MaintenanceRoute() {
  return <MaintenanceScreen />;
}
