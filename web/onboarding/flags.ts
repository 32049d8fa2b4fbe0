// The two first-run flags in browser storage. They are plain strings shared
// by every account; a flag counts only when it holds exactly "true".

export const WELCOME_DONE_KEY = 'moravel:welcome-done'
export const ONBOARDING_DONE_KEY = 'moravel:onboarding-done'

export interface FlagStore {
  getItem(key: string): string | null
  setItem(key: string, value: string): void
}

export interface Flag {
  isSet(): boolean
  set(): void
}

function pageStorage(): FlagStore {
  return globalThis.localStorage
}

function flag(key: string, readFailure: string, writeFailure: string, store: () => FlagStore): Flag {
  return {
    isSet() {
      try {
        return store().getItem(key) === 'true'
      } catch (e) {
        console.warn(readFailure, e)
        return false
      }
    },
    set() {
      try {
        store().setItem(key, 'true')
      } catch (e) {
        console.warn(writeFailure, e)
      }
    },
  }
}

export const welcomeFlag = (store: () => FlagStore = pageStorage): Flag =>
  flag(WELCOME_DONE_KEY, '读取欢迎页标记失败', '写入欢迎页标记失败', store)

export const onboardingFlag = (store: () => FlagStore = pageStorage): Flag =>
  flag(ONBOARDING_DONE_KEY, '读取新手引导标记失败', '写入新手引导标记失败', store)
