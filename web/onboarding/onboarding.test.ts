// @vitest-environment happy-dom
import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { effectScope, nextTick, ref } from 'vue'
import OnboardingTour from './OnboardingTour.vue'
import WelcomeGuide from './WelcomeGuide.vue'
import { ONBOARDING_DONE_KEY, onboardingFlag, WELCOME_DONE_KEY, welcomeFlag } from './flags'
import { TOUR_DELAY_MS, TOUR_LOGIN_FIRST_TEXT, useOnboarding } from './useOnboarding'

function memoryStore(initial: Record<string, string> = {}) {
  const data = new Map(Object.entries(initial))
  return { data, getItem: (k: string) => data.get(k) ?? null, setItem: (k: string, v: string) => void data.set(k, v) }
}

function setup(opts: { stored?: Record<string, string>; user?: number | null; users?: number } = {}) {
  const store = memoryStore(opts.stored)
  const user = ref<number | null>(opts.user ?? null)
  const deps = {
    currentUserId: user,
    countUsers: vi.fn(async () => opts.users ?? 0),
    openAuthDialog: vi.fn(),
    showHome: vi.fn(),
    showToast: vi.fn(),
    flags: { welcome: welcomeFlag(() => store), onboarding: onboardingFlag(() => store) },
  }
  const scope = effectScope()
  const o = scope.run(() => useOnboarding(deps))!
  return { o, deps, user, store, scope }
}

describe('useOnboarding', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it.each([
    ['missing', undefined, true],
    ['exactly "true"', 'true', false],
    ['any other text', 'TRUE', true],
  ])('the welcome guide is due when its flag is %s', (_what, value, due) => {
    const { o } = setup({ stored: value === undefined ? {} : { [WELCOME_DONE_KEY]: value } })
    expect([o.welcomePending.value, o.welcomeOpen.value]).toEqual([due, due])
  })

  it.each([
    ['no account: the register dialog', 0, 'register'],
    ['accounts exist: the log-in dialog', 2, 'login'],
  ])('the first guide leads into %s', async (_what, users, mode) => {
    const { o, deps, store } = setup({ users })
    await o.finishWelcome()
    expect(deps.openAuthDialog).toHaveBeenCalledWith(mode)
    expect(store.data.get(WELCOME_DONE_KEY)).toBe('true')
    expect(o.welcomeOpen.value).toBe(false)
  })

  it('registering after the guide opens the tour 500 ms later', async () => {
    const { o, user } = setup()
    await o.finishWelcome()
    user.value = 7
    await nextTick()
    vi.advanceTimersByTime(TOUR_DELAY_MS - 1)
    expect(o.tourOpen.value).toBe(false)
    vi.advanceTimersByTime(1)
    expect(o.tourOpen.value).toBe(true)
  })

  it('a restored log-in waits for the guide, then gets the tour without any dialog', async () => {
    const { o, deps, user } = setup()
    user.value = 3
    await nextTick()
    vi.advanceTimersByTime(TOUR_DELAY_MS)
    expect(o.tourOpen.value).toBe(false)
    await o.finishWelcome()
    vi.advanceTimersByTime(TOUR_DELAY_MS)
    expect(o.tourOpen.value).toBe(true)
    expect(deps.openAuthDialog).not.toHaveBeenCalled()
  })

  it('a replayed guide ends without a dialog or the tour', async () => {
    const { o, deps } = setup({ stored: { [WELCOME_DONE_KEY]: 'true' }, user: 1 })
    o.replayWelcome()
    expect(o.welcomeOpen.value).toBe(true)
    await o.finishWelcome()
    vi.advanceTimersByTime(TOUR_DELAY_MS)
    expect([o.welcomeOpen.value, o.tourOpen.value]).toEqual([false, false])
    expect(deps.openAuthDialog).not.toHaveBeenCalled()
  })

  it('skipping the tour sets the flag for every account; logout hides a shown tour', async () => {
    const { o, user, store } = setup({ stored: { [WELCOME_DONE_KEY]: 'true' } })
    user.value = 1
    await nextTick()
    vi.advanceTimersByTime(TOUR_DELAY_MS)
    expect(o.tourOpen.value).toBe(true)
    user.value = null
    await nextTick()
    expect(o.tourOpen.value).toBe(false)
    user.value = 1
    await nextTick()
    vi.advanceTimersByTime(TOUR_DELAY_MS)
    o.finishOnboarding()
    expect(store.data.get(ONBOARDING_DONE_KEY)).toBe('true')
    user.value = 2
    await nextTick()
    vi.advanceTimersByTime(TOUR_DELAY_MS)
    expect(o.tourOpen.value).toBe(false)
  })

  it('replaying the tour logged out only shows the toast; logged in it shows the home view and the tour', async () => {
    const { o, deps, user } = setup({ stored: { [WELCOME_DONE_KEY]: 'true', [ONBOARDING_DONE_KEY]: 'true' } })
    await o.replayOnboarding()
    expect(deps.showToast).toHaveBeenCalledWith(TOUR_LOGIN_FIRST_TEXT)
    expect([o.tourOpen.value, deps.showHome.mock.calls.length]).toEqual([false, 0])
    user.value = 4
    await o.replayOnboarding()
    expect([o.tourOpen.value, deps.showHome.mock.calls.length]).toEqual([true, 1])
  })

  it('a storage that fails counts as not set and ignores writes', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const broken = () => {
      throw new Error('denied')
    }
    const flag = welcomeFlag(() => ({ getItem: broken, setItem: broken }))
    expect(flag.isSet()).toBe(false)
    flag.set()
    expect(warn.mock.calls.map((c) => c[0])).toEqual(['读取欢迎页标记失败', '写入欢迎页标记失败'])
    warn.mockRestore()
  })
})

describe('WelcomeGuide', () => {
  const key = (k: string) => {
    const e = new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true })
    window.dispatchEvent(e)
    return e
  }

  it('steps with the arrow keys, finishes once on the last page after fading out, and keeps Escape from the frame', async () => {
    vi.useFakeTimers()
    const frameKeys = vi.fn()
    window.addEventListener('keydown', frameKeys)
    const w = mount(WelcomeGuide, { attachTo: document.body })
    const title = () => document.querySelector('.welcome-guide')?.getAttribute('aria-label')
    expect(title()).toBe('欢迎 1/4：把电脑里的照片，收进一个匣子')
    key('ArrowLeft')
    for (let i = 0; i < 3; i++) expect(key('ArrowRight').defaultPrevented).toBe(true)
    await nextTick()
    expect(title()).toBe('欢迎 4/4：一台电脑，可以几个人轮流用')
    expect(document.querySelector('.welcome-next')?.textContent).toBe('开始使用')
    expect(document.querySelector('.welcome-skip')).toBeNull()
    key('ArrowRight')
    key('Escape')
    // The card fades out first (the leave transition plays), then `done` follows once.
    await nextTick()
    expect(document.querySelector('.welcome-guide')).toBeNull()
    expect(w.emitted('done')).toBeUndefined()
    vi.advanceTimersByTime(220)
    expect(w.emitted('done')).toHaveLength(1)
    expect(frameKeys.mock.calls.map((c) => c[0].key)).toEqual(['ArrowLeft', 'ArrowRight', 'ArrowRight', 'ArrowRight', 'ArrowRight'])
    w.unmount()
    window.removeEventListener('keydown', frameKeys)
    vi.useRealTimers()
  })
})

describe('OnboardingTour', () => {
  it('a missing target centres the bubble; Escape skips without reaching the frame', async () => {
    vi.useFakeTimers()
    const frameKeys = vi.fn()
    window.addEventListener('keydown', frameKeys)
    document.body.innerHTML = ''
    const w = mount(OnboardingTour, { attachTo: document.body })
    await flushPromises()
    await nextTick()
    const bubble = document.querySelector('.tour-bubble')!
    expect(bubble.getAttribute('data-placement')).toBe('center')
    expect(bubble.classList.contains('is-ready')).toBe(true)
    expect(document.querySelector('.tour-spotlight')).toBeNull()
    ;(document.querySelector('.tour-next') as HTMLElement).click()
    await flushPromises()
    expect(document.querySelector('.onboarding-tour')?.getAttribute('aria-label')).toBe('新手引导 2/7：图像处理')
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', cancelable: true }))
    expect(w.emitted('done')).toBeUndefined()
    vi.advanceTimersByTime(220)
    expect(w.emitted('done')).toEqual([['skip']])
    expect(frameKeys).not.toHaveBeenCalled()
    w.unmount()
    window.removeEventListener('keydown', frameKeys)
    vi.useRealTimers()
  })
})
