// When the welcome guide and the onboarding tour are shown. The guide is due
// at the first start; the tour follows the first log-in on this computer. Both
// can be replayed; their flags, once written, keep them away for every account.
import { nextTick, ref, watch, type Ref } from 'vue'
import type { FeatureModule } from '../frame'
import { onboardingFlag, welcomeFlag, type Flag } from './flags'

export const TOUR_DELAY_MS = 500
export const TOUR_LOGIN_FIRST_TEXT = '新手引导会在登录后出现，先登录一下吧'

export interface OnboardingDeps {
  currentUserId: Ref<number | null> | (() => number | null)
  countUsers: () => Promise<number>
  openAuthDialog: (mode: 'login' | 'register') => void
  showHome: () => void
  showToast: (message: string) => void
  flags?: { welcome: Flag; onboarding: Flag }
}

export function useOnboarding(deps: OnboardingDeps) {
  const flags = deps.flags ?? { welcome: welcomeFlag(), onboarding: onboardingFlag() }
  const userId = () => (typeof deps.currentUserId === 'function' ? deps.currentUserId() : deps.currentUserId.value)

  const welcomePending = ref(!flags.welcome.isSet())
  const welcomeOpen = ref(welcomePending.value)
  const tourOpen = ref(false)
  let tourTimer: ReturnType<typeof setTimeout> | null = null

  function cancelTourTimer() {
    if (tourTimer !== null) clearTimeout(tourTimer)
    tourTimer = null
  }

  function scheduleOnboarding(id: number | null) {
    cancelTourTimer()
    if (id === null || flags.onboarding.isSet() || welcomeOpen.value) {
      tourOpen.value = false
      return
    }
    tourTimer = setTimeout(() => {
      tourTimer = null
      tourOpen.value = true
    }, TOUR_DELAY_MS)
  }

  async function finishWelcome() {
    welcomeOpen.value = false
    flags.welcome.set()
    if (!welcomePending.value) return
    welcomePending.value = false
    const id = userId()
    if (id !== null) {
      scheduleOnboarding(id)
      return
    }
    try {
      deps.openAuthDialog((await deps.countUsers()) === 0 ? 'register' : 'login')
    } catch (e) {
      console.warn('检查本地账号失败', e)
    }
  }

  function finishOnboarding() {
    tourOpen.value = false
    flags.onboarding.set()
  }

  function replayWelcome() {
    welcomePending.value = false
    welcomeOpen.value = true
  }

  async function replayOnboarding() {
    if (userId() === null) {
      deps.showToast(TOUR_LOGIN_FIRST_TEXT)
      return
    }
    cancelTourTimer()
    deps.showHome()
    await nextTick()
    tourOpen.value = true
  }

  watch(userId, (id) => scheduleOnboarding(id))

  const feature: FeatureModule = { onStop: cancelTourTimer }

  return {
    welcomePending,
    welcomeOpen,
    tourOpen,
    finishWelcome,
    finishOnboarding,
    scheduleOnboarding,
    replayWelcome,
    replayOnboarding,
    feature,
  }
}

export type Onboarding = ReturnType<typeof useOnboarding>
