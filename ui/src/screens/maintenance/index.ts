export { MaintenanceScreen } from './MaintenanceScreen';
export { SensorScanModal } from './SensorScanModal';
