export * from './themes';
export * from './alpha';
export * from './breakpoints';
export * from './engine';
