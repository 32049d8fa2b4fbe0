// First-run aids of the main window: the welcome guide and the onboarding tour.
export { useOnboarding } from './useOnboarding'
export { default as OnboardingLayers } from './OnboardingLayers.vue'
