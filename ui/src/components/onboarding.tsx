// The tour context that screens mark their areas through; the provider that fills it runs the guided tours.
export * from './onboardingContext';
export { OnboardingProvider } from '@/onboarding/OnboardingProvider';
