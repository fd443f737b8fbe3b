export { ConnectScreen } from './ConnectScreen';
export { recentAgeText } from './ageText';
export { SCAN_DURATION_MS } from '@/lib/store/connectionSlice';
export { UNKNOWN_RSSI } from './connectActions';
