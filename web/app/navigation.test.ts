// @vitest-environment happy-dom
import { mount } from '@vue/test-utils'
import { defineComponent, h, KeepAlive, nextTick, ref } from 'vue'
import { describe, expect, it, vi } from 'vitest'
import { childMemoryKey, createKeptViews, KEPT_VIEWS, useKeptView, type AppView } from '../frame'
import { useNavigation } from './useNavigation'

function setup(loggedIn = true) {
  const user = ref<number | null>(loggedIn ? 1 : null)
  const requireLogin = vi.fn(() => user.value !== null)
  const calls: string[] = []
  const entered: Array<[AppView, AppView]> = []
  const nav = useNavigation({
    requireLogin,
    currentUserId: user,
    events: { viewEntered: (view, from) => void entered.push([view, from]) },
    home: () => ({
      goHomeClean: () => {
        calls.push('goHomeClean')
        nav.albumOverlayOpen.value = false
        nav.openAlbumId.value = 'all'
      },
      closeAlbumOverlay: () => {
        calls.push('closeAlbumOverlay')
        nav.albumOverlayOpen.value = false
        nav.openAlbumId.value = 'all'
      },
      openAlbum: (id) => {
        calls.push(`openAlbum ${id}`)
        nav.openAlbumId.value = id
        nav.albumOverlayOpen.value = true
      },
      albumExists: (id) => id === 7,
      clearSelection: () => calls.push('clearSelection'),
    }),
  })
  return { nav, user, requireLogin, calls, entered }
}

describe('navigation', () => {
  it.each(['notes', 'workshop'] as const)('switching to %s while logged out keeps the current view', (view) => {
    const { nav, requireLogin } = setup(false)
    nav.activeView.value = 'about'
    nav.switchView(view)
    expect(requireLogin).toHaveBeenCalled()
    expect(nav.activeView.value).toBe('about')
  })

  it('leaving the workshop with "首页" reopens the album it was entered from, without clearing the search', async () => {
    const { nav, calls, entered } = setup()
    nav.openAlbumId.value = 7
    nav.albumOverlayOpen.value = true
    nav.switchView('workshop')
    await nextTick()
    expect(nav.workshopReturnAlbumId.value).toBe(7)
    expect(nav.albumOverlayOpen.value).toBe(false)
    calls.length = 0
    nav.switchView('home')
    await nextTick()
    expect(calls).toEqual(['clearSelection', 'openAlbum 7'])
    expect(nav.activeView.value).toBe('home')
    expect(nav.albumOverlayOpen.value).toBe(true)
    // every feature hears the way in and out (the home import menu closes on it)
    expect(entered).toEqual([
      ['workshop', 'home'],
      ['home', 'workshop'],
    ])
  })

  it('an album deleted meanwhile is not reopened: home instead', () => {
    const { nav, calls } = setup()
    nav.openAlbumId.value = 9
    nav.albumOverlayOpen.value = true
    nav.switchView('workshop')
    calls.length = 0
    nav.switchView('home')
    expect(calls).not.toContain('openAlbum 9')
    expect(nav.albumOverlayOpen.value).toBe(false)
  })

  it('"首页" while home clears search and closes the overlay', () => {
    const { nav, calls } = setup()
    nav.albumOverlayOpen.value = true
    nav.openAlbumId.value = 7
    nav.switchView('home')
    expect(calls).toContain('goHomeClean')
    expect(nav.albumOverlayOpen.value).toBe(false)
    expect(nav.openAlbumId.value).toBe('all')
  })

  it('logging out in the notes view returns home; the workshop return is forgotten', async () => {
    const { nav, user } = setup()
    nav.openAlbumId.value = 7
    nav.albumOverlayOpen.value = true
    nav.switchView('workshop')
    user.value = null
    await nextTick()
    expect(nav.activeView.value).toBe('home')
    expect(nav.workshopReturnAlbumId.value).toBeNull()
  })
})

describe('kept views keyed by account', () => {
  it.each([
    [null, 'x', 'guest'],
    [3, 'acct-1', 'user-3:acct-1'],
    [3, '', 'user-3:'],
  ])('childMemoryKey(%s, %s) = %s', (id, key, expected) => {
    expect(childMemoryKey(id, key)).toBe(expected)
  })

  it('a cached, hidden instance still receives the account reset; a new key starts fresh', async () => {
    const resets: number[] = []
    let made = 0
    const control = { hasOpenModal: () => false, isImmersive: () => false, isBusy: () => false }
    const Child = defineComponent({
      setup() {
        const n = ++made
        useKeptView('workshop', { ...control, resetForAccountBoundary: () => void resets.push(n) })
        return () => h('div', `instance ${n}`)
      },
    })
    const views = createKeptViews()
    const shown = ref(true)
    const key = ref('user-1:a')
    const Parent = defineComponent({
      setup: () => () => h(KeepAlive, { max: 1 }, [shown.value ? h(Child, { key: key.value }) : null]),
    })
    const wrapper = mount(Parent, { global: { provide: { [KEPT_VIEWS as symbol]: views } } })
    expect(wrapper.text()).toBe('instance 1')

    shown.value = false
    await nextTick()
    expect(wrapper.text()).toBe('')
    views.resetAll()
    expect(resets).toEqual([1])

    shown.value = true
    await nextTick()
    expect(wrapper.text()).toBe('instance 1')

    key.value = 'user-2:b'
    await nextTick()
    expect(wrapper.text()).toBe('instance 2')
    views.resetAll()
    expect(resets).toEqual([1, 2])
  })

  it('a view that is not mounted counts as nothing open, busy or to reset', () => {
    const views = createKeptViews()
    expect([views.hasOpenModal('notes'), views.isImmersive('workshop'), views.isBusy('workshop')]).toEqual([false, false, false])
    expect(() => views.resetAll()).not.toThrow()
  })
})
