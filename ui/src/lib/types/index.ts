export * from './acquisition';
export * from './campaign';
export * from './chamberHeight';
export * from './track';
