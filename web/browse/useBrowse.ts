// Browsing and organising inside the main window, put together for App: the
// library snapshot and album list, the album view, the selection with its
// context menu, and the album dialogs.
import { computed, getCurrentInstance, onBeforeUnmount, onMounted, shallowRef, type Ref } from 'vue'
import {
  appDb,
  coverUrlOf,
  hasImage,
  makeThumbnailFromDataUrl,
  releaseAllCoverUrls,
  releaseAllThumbUrls,
  releaseCoverUrl,
  releaseThumbUrl,
  type AlbumRecord,
  type AppDb,
  type PhotoRecord,
} from '../store'
import { createPhotoActions, NOTES_VIEW, type FeatureModule, type FrameHooks, type PhotoActionName, type PhotoActionSet } from '../frame'
import { useAlbumDialogs } from './albumDialogs'
import { useAlbumView, type AlbumKey } from './albumView'
import { useLibrarySnapshot } from '../photos'
import { useMainSelection, type MenuScope } from './mainSelection'

export type ContextAction =
  | 'open'
  | 'slideshow'
  | 'notes'
  | 'workshop'
  | 'print'
  | 'addToAlbum'
  | 'export'
  | 'selectAll'
  | 'delete'

export interface BrowseOptions {
  currentUserId: () => number | null | undefined
  requireLogin: () => boolean
  showToast: (message: string) => void
  activeView: () => string
  /** the frame's navigation state (shared with it) */
  openAlbumId?: Ref<AlbumKey>
  albumOverlayOpen?: Ref<boolean>
  showHome?: () => void
  /** search results on the home page (while a search or filter is active) */
  searchActive?: () => boolean
  searchResults?: () => readonly PhotoRecord[]
  notesBatch?: () => PhotoRecord[]
  homeGridEl?: () => Element | null | undefined
  homeScrollEl?: () => Element | null | undefined
  /** clears the search and its filters (a photo menu leads away from the results) */
  clearSearch?: () => void
  /** the album list was read (the search prunes its album filter) */
  onAlbumsLoaded?: (albums: AlbumRecord[]) => void
  /** Where deletions, album changes and new albums are told, so that every feature hears them (the frame's hooks). */
  photoEvents?: Pick<FrameHooks, 'photosRemoved' | 'membershipChanged' | 'albumCreated'>
  /** the photo actions the installed features provide (the frame's set) */
  actions?: PhotoActionSet
  db?: AppDb
}

/** Menu entries that lead into another feature, and the action it must provide. */
const ACTION_PROVIDERS: Partial<Record<ContextAction, PhotoActionName>> = {
  open: 'openLightbox',
  slideshow: 'startSlideshow',
  notes: 'openNotes',
  workshop: 'openWorkshop',
  print: 'printPhotos',
  export: 'exportPhotos',
}

const printable = (p: PhotoRecord) => hasImage(p) || !!p.original_path

export function useBrowse(options: BrowseOptions) {
  const actions = options.actions ?? createPhotoActions()
  const provided = actions.provided
  const db = options.db ?? appDb
  const albumGridEl = shallowRef<HTMLElement | null>(null)
  const albumBodyEl = shallowRef<HTMLElement | null>(null)
  const sortMenu = shallowRef<{ close: () => void } | null>(null)

  // eslint-disable-next-line prefer-const -- set below, once the snapshot it reads from exists; the callbacks above may run first
  let view: ReturnType<typeof useAlbumView>
  const library = useLibrarySnapshot({
    db,
    currentUserId: options.currentUserId,
    releaseAllUrls: () => {
      releaseAllThumbUrls()
      releaseAllCoverUrls()
    },
    releaseCoverUrls: releaseAllCoverUrls,
    onApply: (list) => view?.applySnapshot(list),
    onAlbumsLoaded: (albums) => options.onAlbumsLoaded?.(albums),
  })

  const overlayOpen = () => view?.albumOverlayOpen.value ?? false
  const searchActive = () => !!options.searchActive?.()

  const selectionContext = computed(() => {
    if (overlayOpen()) return `album:${String(view.openAlbumId.value)}`
    if (options.activeView() === NOTES_VIEW) return 'notes'
    return 'home'
  })

  const displayedPhotos = (): readonly PhotoRecord[] => {
    if (overlayOpen()) return view.sortedAlbumPhotos.value
    if (options.activeView() === NOTES_VIEW) return options.notesBatch?.() ?? []
    return options.searchResults?.() ?? []
  }

  const selection = useMainSelection<PhotoRecord>({
    displayedPhotos,
    selectionContext: () => selectionContext.value,
    gridEl: () => (overlayOpen() ? albumGridEl.value : options.homeGridEl?.()),
    scrollEl: () => (overlayOpen() ? albumBodyEl.value : options.homeScrollEl?.()),
    isEnabled: () => overlayOpen() || searchActive(),
    showToast: options.showToast,
  })

  view = useAlbumView({
    library,
    currentUserId: options.currentUserId,
    requireLogin: options.requireLogin,
    openAlbumId: options.openAlbumId,
    albumOverlayOpen: options.albumOverlayOpen,
    showHome: options.showHome,
    scrollBox: () => albumBodyEl.value,
    onReset: () => {
      sortMenu.value?.close()
      selection.tiles.cancelMarquee()
      selection.closeContextMenu()
      selection.clearSelection()
    },
    onError: (message, error) => {
      console.error('[相册] 读取相册失败', error)
      options.showToast(message)
    },
  })

  const dialogs = useAlbumDialogs({
    db,
    currentUserId: options.currentUserId,
    requireLogin: options.requireLogin,
    showToast: options.showToast,
    library,
    view,
    selection,
    activeView: options.activeView,
    thumbs: {
      makeThumbnailFromDataUrl: (text, o) => makeThumbnailFromDataUrl(text, o),
    },
    releaseThumbUrl,
    releaseCoverUrl,
    coverUrlOf: (album) => coverUrlOf(album),
    onAlbumCreated: (id) => options.photoEvents?.albumCreated(id),
    onMembershipChanged: (u, m) => options.photoEvents?.membershipChanged(u, m),
    onPhotosRemoved: (ids, full) => options.photoEvents?.photosRemoved(ids, full),
  })

  // ------------------------------------------------- actions on photos

  function openSlideshow(photos: readonly PhotoRecord[], title = '') {
    const list = photos.filter(printable)
    if (!list.length) {
      options.showToast('这里还没有可放映的照片')
      return
    }
    provided.startSlideshow?.(list, title)
  }

  async function openWorkshopWith(photos: readonly PhotoRecord[], opts: { view?: 'grid' | 'immersive'; focusPhotoId?: number } = {}): Promise<boolean> {
    const list = photos.filter(printable)
    if (!list.length) return false
    if (!options.requireLogin()) return false
    if (!provided.openWorkshop) return false
    return !!(await provided.openWorkshop(list, { view: opts.view ?? 'grid', focusPhotoId: opts.focusPhotoId }))
  }

  /** The lightbox and the notes workspace ask for the workshop in its immersive view. */
  async function openWorkshopImmersive(photos: readonly PhotoRecord[], focusPhotoId?: number): Promise<boolean> {
    const list = photos.filter(printable)
    if (!list.length) {
      options.showToast('请先选择要处理的照片')
      return false
    }
    return openWorkshopWith(list, { view: 'immersive', focusPhotoId: focusPhotoId ?? list[0].id })
  }

  async function printSelection(menuPhoto: PhotoRecord | null) {
    const chosen = selection.selectedPhotos()
    const photos = chosen.length ? chosen : menuPhoto ? [menuPhoto] : []
    if (!photos.length) {
      options.showToast('请先选择要打印的照片')
      return
    }
    const title = photos.length > 1 ? `打印预览 · ${photos.length} 张` : `打印预览 · ${photos[0].name || '照片'}`
    const printed = provided.printPhotos ? await provided.printPhotos(photos, title) : false
    if (printed === false) options.showToast('这些照片没有可打印的本地数据')
  }

  /** The list a menu or a double-click acts on: the album's sorted list, or the search results. */
  const scopeList = (scope: MenuScope) => (scope === 'album' ? view.sortedAlbumPhotos.value : options.searchResults?.() ?? [])

  function openLightboxAt(scope: MenuScope, photo: PhotoRecord) {
    const list = scopeList(scope)
    const index = list.findIndex((p) => p.id === photo.id)
    if (index >= 0) provided.openLightbox?.(list, index)
  }

  const menuPhoto = computed<PhotoRecord | null>(() => {
    const id = selection.contextMenu.photoId
    if (id == null) return null
    return displayedPhotos().find((p) => p.id === id) ?? null
  })

  async function onContextAction(action: ContextAction) {
    const scope = selection.contextMenu.scope
    const photo = menuPhoto.value
    selection.closeContextMenu()
    const chosen = selection.selectedPhotos()
    const n = chosen.length
    switch (action) {
      case 'open':
        if (photo) openLightboxAt(scope, photo)
        break
      case 'slideshow':
        openSlideshow(chosen, n > 1 ? `已选 ${n} 张` : chosen[0]?.name ?? '')
        break
      case 'notes':
        if (n > 1) provided.openNotes?.(chosen, scope)
        else if (photo) {
          if (scope === 'home') options.clearSearch?.()
          provided.openNotes?.([photo], scope)
        }
        break
      case 'workshop':
        if (await openWorkshopWith(chosen, { view: 'grid' })) {
          selection.clearSelection()
          options.clearSearch?.()
        }
        break
      case 'print':
        await printSelection(photo)
        break
      case 'addToAlbum':
        dialogs.openAddToAlbum()
        break
      case 'export':
        provided.exportPhotos?.(chosen)
        break
      case 'selectAll':
        selection.toggleSelectAll()
        break
      case 'delete':
        dialogs.openDeletePhotosConfirm()
        break
    }
  }

  // ----------------------------------------------------- account life

  /** Loads the album list and the snapshot of the logged-in account. */
  async function loadAccountData() {
    await library.loadAlbums()
  }

  /** The account changed or logged out: forget everything shown (the selection hint stays shown once per main window). */
  function resetForAccountBoundary() {
    dialogs.resetForAccount()
    view.resetForAccount()
    selection.clearSelection()
    library.invalidateLibrarySnapshot()
    library.albums.value = []
    library.libraryTotal.value = 0
  }

  if (getCurrentInstance()) {
    onMounted(() => selection.tiles.bind())
    onBeforeUnmount(() => selection.tiles.unbind())
  }

  /**
   * Reads the album list and the library snapshot again (after another feature
   * wrote photos). A failure is logged here and what is shown stays.
   */
  async function reloadLibrary() {
    try {
      await library.loadAlbums()
      await library.refreshLibrary({ force: true })
    } catch (e) {
      console.error('刷新图库快照失败', e)
    }
  }

  /**
   * After a restore merged photos in: the albums, the open album and the
   * snapshot are read again. A failure is logged and what is shown stays.
   */
  async function refreshAfterRestore() {
    try {
      await library.loadAlbums()
      await reloadOpenAlbum()
      await library.refreshLibrary({ force: true })
    } catch (e) {
      console.error('恢复后刷新图库失败', e)
    }
  }

  /** Reads an album's photos again and shows them. */
  async function reloadAlbum(id: AlbumKey) {
    await view.loadAlbumPhotos(id)
    view.applySnapshot()
  }

  /** Reads the open album again, when the album view is shown. */
  async function reloadOpenAlbum() {
    if (view.albumOverlayOpen.value) await reloadAlbum(view.openAlbumId.value)
  }

  /** Results shown on the home page: their tiles select, open the menu and the lightbox like the album's. */
  const homeResults = {
    selectedSet: selection.selectedSet,
    marqueeVisible: selection.tiles.marqueeVisible,
    marqueeStyle: selection.tiles.marqueeStyle,
    onTileClick: (photo: PhotoRecord, e: MouseEvent) => selection.onTileClick(photo, e),
    openContextMenu: (e: MouseEvent, photo: PhotoRecord) => selection.openContextMenu(e, photo, 'home'),
    openLightbox: (photo: PhotoRecord) => openLightboxAt('home', photo),
    onPointerDown: (e: PointerEvent) => selection.tiles.onPointerDown(e),
  }

  /** What the window's navigation needs of the home content. */
  const navigation = {
    goHomeClean() {
      options.clearSearch?.()
      view.closeAlbumOverlay()
    },
    closeAlbumOverlay: () => view.closeAlbumOverlay(),
    openAlbum: (id: number) => view.openAlbum(id),
    albumExists: (id: number) => library.albums.value.some((a) => a.id === id),
    clearSelection: () => selection.clearSelection(),
  }

  /** Escape entries for App's layer registry. */
  function layerEntries() {
    return {
      ...dialogs.layerEntries(),
      tileMenu: { isOpen: () => selection.contextMenu.open, close: selection.closeContextMenu },
      albumOverlay: { isOpen: () => view.albumOverlayOpen.value, close: view.closeAlbumOverlay },
    }
  }

  /** Browsing as a feature of the main window. */
  const feature: FeatureModule = {
    layers: layerEntries(),
    onAccountBoundary: resetForAccountBoundary,
    onAccountLoad: loadAccountData,
    keys: {
      canSelectAll: () => view.albumOverlayOpen.value || searchActive(),
      selectAll: () => selection.selectAll(),
    },
  }

  /** Whether the tile menu offers an action: those of other features only once provided. */
  function offers(action: ContextAction): boolean {
    const needs = ACTION_PROVIDERS[action]
    return !needs || actions.has(needs)
  }

  return {
    library,
    view,
    selection,
    dialogs,
    albumGridEl,
    albumBodyEl,
    sortMenu,
    selectionContext,
    displayedPhotos,
    menuPhoto,
    openSlideshow,
    openWorkshopWith,
    openWorkshopImmersive,
    printSelection,
    openLightboxAt,
    onContextAction,
    loadAccountData,
    resetForAccountBoundary,
    layerEntries,
    feature,
    offers,
    reloadLibrary,
    refreshAfterRestore,
    reloadAlbum,
    reloadOpenAlbum,
    homeResults,
    navigation,
  }
}

export type Browse = ReturnType<typeof useBrowse>
