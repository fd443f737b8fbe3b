export * from './ChartCard';
export * from './LiveTable';
export * from './liveRows';
export * from './throttle';
export * from './useThrottledStore';
export * from './useElapsedSeconds';
export * from './warnings';
