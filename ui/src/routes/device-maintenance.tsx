import { PendingScreen } from '@/shell';

export default function MaintenanceScreen() {
  return <PendingScreen titleKey="deviceMaintenance.title" />;
}
