// Navigation of the main window: the four views, the album overlay flag and
// the way back from the image workshop. Every change of view is told to the
// features through the frame's `viewEntered` event.
import { ref, watch, type Ref } from 'vue'
import type { AppView, FrameHooks } from '../frame'

export type AlbumKey = 'all' | number

/** What navigation needs of the home content (browse). */
export interface HomeNavigation {
  /** Clears search and filters, then closes the album overlay. */
  goHomeClean(): void
  closeAlbumOverlay(): void
  openAlbum(id: number): unknown
  albumExists(id: number): boolean
  clearSelection(): void
}

export interface NavigationDeps {
  requireLogin: () => boolean
  currentUserId: Ref<number | null>
  /** where a change of view is told (the frame's hooks) */
  events: Pick<FrameHooks, 'viewEntered'>
  /** the home content, read when navigation first needs it */
  home: () => HomeNavigation
}

export function useNavigation(deps: NavigationDeps) {
  const activeView = ref<AppView>('home')
  const openAlbumId = ref<AlbumKey>('all')
  const albumOverlayOpen = ref(false)
  const workshopReturnAlbumId = ref<number | null>(null)

  function exitWorkshop() {
    const home = deps.home()
    home.clearSelection()
    const back = workshopReturnAlbumId.value
    activeView.value = 'home'
    if (back != null && home.albumExists(back)) home.openAlbum(back)
    else home.closeAlbumOverlay()
  }

  function switchView(target: AppView) {
    if ((target === 'notes' || target === 'workshop') && !deps.requireLogin()) return
    if (target === 'home' && activeView.value === 'workshop' && workshopReturnAlbumId.value != null) {
      exitWorkshop()
      return
    }
    if (target === 'workshop' && activeView.value !== 'workshop') {
      const open = openAlbumId.value
      workshopReturnAlbumId.value = albumOverlayOpen.value && open !== 'all' ? open : null
    }
    activeView.value = target
    albumOverlayOpen.value = false
    if (target === 'home') deps.home().goHomeClean()
  }

  /** Shows a view as a feature asks for it (no log-in check); the album view closes unless kept. */
  function showView(view: AppView, opts: { keepAlbumView?: boolean } = {}) {
    if (!opts.keepAlbumView && albumOverlayOpen.value) deps.home().closeAlbumOverlay()
    activeView.value = view
  }

  /** Enters the workshop as the photo menus do; false when the view did not change. */
  function enterWorkshop(): boolean {
    const before = activeView.value
    switchView('workshop')
    return activeView.value === 'workshop' && before !== 'workshop'
  }

  /** Shows the home view of a fresh account (the last step of the account boundary). */
  function resetForAccountBoundary() {
    activeView.value = 'home'
    openAlbumId.value = 'all'
    albumOverlayOpen.value = false
  }

  watch(activeView, (view, from) => {
    if (view !== 'workshop') workshopReturnAlbumId.value = null
    deps.events.viewEntered(view, from)
  })

  watch(deps.currentUserId, (id) => {
    workshopReturnAlbumId.value = null
    if (id == null && (activeView.value === 'notes' || activeView.value === 'workshop')) {
      activeView.value = 'home'
      albumOverlayOpen.value = false
    }
  })

  return {
    activeView,
    openAlbumId,
    albumOverlayOpen,
    workshopReturnAlbumId,
    switchView,
    showView,
    enterWorkshop,
    exitWorkshop,
    resetForAccountBoundary,
  }
}

export type Navigation = ReturnType<typeof useNavigation>
