export { LiveScreen } from './LiveScreen';
export { AcquisitionHeader, isBusyMode, type AcquisitionHeaderProps } from './AcquisitionHeader';
export { NextCycleCountdown } from './NextCycleCountdown';
export * from './liveStats';
export * from './pendingTransition';
