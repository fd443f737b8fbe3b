export { ConnectScreen } from './ConnectScreen';
export { recentAgeText } from './ageText';
export { SCAN_DURATION_MS } from './useScanTimer';
export { UNKNOWN_RSSI } from './connectActions';
