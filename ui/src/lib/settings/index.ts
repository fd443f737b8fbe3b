export * from './locale';
export * from './settingsStore';
export * from './onboardingStore';
