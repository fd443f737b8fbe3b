export { DeviceScreen } from './DeviceScreen';
export { DeviceScreenServicesContext, noDeviceScreenServices, type DeviceScreenServices, type GloService } from './services';
export { leadingNumber, wholeNumberIn } from './numberText';
