export * from './currentPosition';
