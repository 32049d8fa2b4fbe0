// Navigation of the main window: the four views, the album overlay flag and
// the way back from the image workshop.
import { ref, watch, type Ref } from 'vue'
import type { AppView } from '../frame'

export type AlbumKey = 'all' | number

export interface NavigationHooks {
  closeHomeImportMenu?: () => void
  /** Clears search and filters, then closes the album overlay. */
  goHomeClean?: () => void
  closeAlbumOverlay?: () => void
  openAlbum?: (id: AlbumKey) => unknown
  albumExists?: (id: number) => boolean
  clearSelection?: () => void
  /** Entering the notes view: restore the stored batch and apply the pending view. */
  onEnterNotes?: () => void
  /** Forgets what was handed to the workshop. */
  clearWorkshopSeed?: () => void
}

export function useNavigation(requireLogin: () => boolean, currentUserId: Ref<number | null>) {
  const activeView = ref<AppView>('home')
  const openAlbumId = ref<AlbumKey>('all')
  const albumOverlayOpen = ref(false)
  const workshopReturnAlbumId = ref<number | null>(null)
  const hooks: NavigationHooks = {}

  function setNavigationHooks(more: NavigationHooks) {
    Object.assign(hooks, more)
  }

  function closeAlbumOverlay() {
    if (hooks.closeAlbumOverlay) return hooks.closeAlbumOverlay()
    albumOverlayOpen.value = false
    openAlbumId.value = 'all'
    activeView.value = 'home'
  }

  function goHomeClean() {
    if (hooks.goHomeClean) return hooks.goHomeClean()
    closeAlbumOverlay()
  }

  function exitWorkshop() {
    hooks.closeHomeImportMenu?.()
    hooks.clearSelection?.()
    const back = workshopReturnAlbumId.value
    activeView.value = 'home'
    if (back != null && (hooks.albumExists?.(back) ?? false) && hooks.openAlbum) hooks.openAlbum(back)
    else closeAlbumOverlay()
  }

  function switchView(target: AppView) {
    hooks.closeHomeImportMenu?.()
    if ((target === 'notes' || target === 'workshop') && !requireLogin()) return
    if (target === 'home' && activeView.value === 'workshop' && workshopReturnAlbumId.value != null) {
      exitWorkshop()
      return
    }
    if (target === 'workshop' && activeView.value !== 'workshop') {
      workshopReturnAlbumId.value =
        albumOverlayOpen.value && openAlbumId.value !== 'all' ? Number(openAlbumId.value) : null
    }
    activeView.value = target
    albumOverlayOpen.value = false
    if (target === 'home') goHomeClean()
  }

  watch(activeView, (view) => {
    if (view !== 'workshop') {
      workshopReturnAlbumId.value = null
      hooks.clearWorkshopSeed?.()
    }
    if (view === 'notes') hooks.onEnterNotes?.()
  })

  watch(currentUserId, (id) => {
    workshopReturnAlbumId.value = null
    hooks.clearWorkshopSeed?.()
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
    exitWorkshop,
    closeAlbumOverlay,
    goHomeClean,
    setNavigationHooks,
  }
}
