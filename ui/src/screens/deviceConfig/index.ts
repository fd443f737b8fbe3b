export { DeviceConfigScreen } from './DeviceConfigScreen';
