// First-run aids of the main window: the welcome guide and the onboarding tour.
export { useOnboarding, TOUR_DELAY_MS, TOUR_LOGIN_FIRST_TEXT, type Onboarding, type OnboardingDeps } from './useOnboarding'
export { default as OnboardingLayers } from './OnboardingLayers.vue'
export { WELCOME_DONE_KEY, ONBOARDING_DONE_KEY } from './flags'
