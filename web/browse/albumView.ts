// The album view: one album (or the whole library) shown over the home
// dashboard, sorted by the global sort mode and rendered 60 tiles at a time.
import { computed, nextTick, reactive, ref, shallowRef, watch, type Ref } from 'vue'
import type { AlbumRecord, PhotoRecord } from '../store'
import { LIBRARY_TITLE } from '../frame'
import { frameYield, type LibrarySnapshot, albumNamesText, photoSortMode, sortPhotos } from '../photos'

export const ALBUM_PAGE_SIZE = 60
export const LOAD_MORE_MARGIN = 600
export const AUTO_FILL_LIMIT = 4

export type AlbumKey = 'all' | number

export function filterByAlbum<T extends { albumIds?: unknown }>(list: readonly T[], albumId: AlbumKey): T[] {
  if (albumId === 'all') return list.slice()
  return list.filter((p) => Array.isArray(p.albumIds) && p.albumIds.some((x) => Number(x) === albumId))
}

const byId = (a: PhotoRecord, b: PhotoRecord) => a.id - b.id

export interface AlbumViewOptions {
  library: LibrarySnapshot
  currentUserId: () => number | null | undefined
  /** the log-in guard; false stops the open */
  requireLogin?: () => boolean
  /** runs when the view opens or closes: close menus, cancel the band, clear the selection */
  onReset?: () => void
  /** the album view's scrolling body */
  scrollBox?: () => HTMLElement | null | undefined
  onError?: (message: string, error: unknown) => void
  yieldFn?: () => Promise<void>
  /** the frame's navigation state, when it keeps these itself */
  openAlbumId?: Ref<AlbumKey>
  albumOverlayOpen?: Ref<boolean>
  /** the view becomes "home" when an album opens or the view closes */
  showHome?: () => void
}

export function useAlbumView(options: AlbumViewOptions) {
  const { library } = options
  const userId = () => options.currentUserId() ?? null

  const openAlbumId = options.openAlbumId ?? ref<AlbumKey>('all')
  const albumOverlayOpen = options.albumOverlayOpen ?? ref(false)
  const albumPhotos = shallowRef<PhotoRecord[]>([])
  const displayedAlbumPhotos = shallowRef<PhotoRecord[]>([])
  const albumLoading = ref(false)
  const albumLoadFailed = ref(false)
  const albumLoadProgress = reactive({ current: 0, total: 0 })
  const albumPageSize = ref(ALBUM_PAGE_SIZE)
  let albumLoadGeneration = 0

  const albumNameMap = computed(() => {
    const map = new Map<number, string>()
    for (const a of library.albums.value) map.set(a.id, a.name)
    return map
  })
  const albumTextOf = (p: PhotoRecord) => albumNamesText(p, albumNameMap.value)

  // Depends only on the list, the sort mode and the album names: selecting
  // tiles never re-sorts.
  const sortedAlbumPhotos = computed(() =>
    sortPhotos(displayedAlbumPhotos.value, photoSortMode.value, { albumTextOf }),
  )
  const visibleAlbumPhotos = computed(() => sortedAlbumPhotos.value.slice(0, albumPageSize.value))
  const remainingCount = computed(() => Math.max(0, sortedAlbumPhotos.value.length - visibleAlbumPhotos.value.length))
  const albumLoadPercent = computed(() =>
    albumLoadProgress.total > 0 ? Math.min(100, Math.round((albumLoadProgress.current / albumLoadProgress.total) * 100)) : 0,
  )
  const openAlbum_ = computed<AlbumRecord | null>(() => {
    const id = openAlbumId.value
    if (id === 'all') return null
    return library.albums.value.find((a) => a.id === id) ?? null
  })
  const currentAlbumName = computed(() => openAlbum_.value?.name || LIBRARY_TITLE)

  watch([openAlbumId, photoSortMode], () => {
    albumPageSize.value = ALBUM_PAGE_SIZE
  })

  function setProgress(current: number, total: number) {
    albumLoadProgress.current = current
    albumLoadProgress.total = total
  }

  function applySnapshot(list: PhotoRecord[] = library.snapshot.value) {
    albumPhotos.value = filterByAlbum(list, openAlbumId.value).sort(byId)
    library.libraryTotal.value = list.length
    if (albumOverlayOpen.value) displayedAlbumPhotos.value = albumPhotos.value.slice()
  }

  async function loadAlbumPhotos(albumId: AlbumKey = openAlbumId.value, opts: { onProgress?: (a: number, b: number) => void } = {}) {
    if (userId() == null) {
      albumPhotos.value = []
      await library.countLibraryPhotos()
      return
    }
    const list = await library.loadLibrarySnapshot({ onProgress: opts.onProgress })
    albumPhotos.value = filterByAlbum(list, albumId).sort(byId)
    library.libraryTotal.value = list.length
  }

  function loadMoreAlbumPhotos() {
    const total = sortedAlbumPhotos.value.length
    if (albumPageSize.value >= total) return
    albumPageSize.value = Math.min(total, albumPageSize.value + ALBUM_PAGE_SIZE)
  }

  async function autoFillAlbumPage() {
    for (let i = 0; i < AUTO_FILL_LIMIT && remainingCount.value > 0; i++) {
      await nextTick()
      const box = options.scrollBox?.()
      if (!box || box.scrollHeight - box.clientHeight > LOAD_MORE_MARGIN) return
      loadMoreAlbumPhotos()
    }
  }

  /** Scroll handler of the album view's body. */
  function onAlbumScroll(box: { scrollTop: number; clientHeight: number; scrollHeight: number }) {
    if (remainingCount.value > 0 && box.scrollTop + box.clientHeight >= box.scrollHeight - LOAD_MORE_MARGIN) {
      loadMoreAlbumPhotos()
    }
  }

  async function openAlbum(target: AlbumKey): Promise<void> {
    if (options.requireLogin && !options.requireLogin()) return
    const user = userId()
    if (user == null) return
    if (target !== 'all' && !library.albums.value.some((a) => a.id === target)) return
    const key = target
    const gen = ++albumLoadGeneration
    openAlbumId.value = key
    options.showHome?.()
    albumOverlayOpen.value = true
    options.onReset?.()
    albumPhotos.value = []
    displayedAlbumPhotos.value = []
    albumPageSize.value = ALBUM_PAGE_SIZE
    albumLoadFailed.value = false
    setProgress(0, 0)

    if (library.isSnapshotLoadedFor(user)) {
      const list = filterByAlbum(library.snapshot.value, key).sort(byId)
      if (gen !== albumLoadGeneration || userId() !== user) return
      albumPhotos.value = list
      displayedAlbumPhotos.value = list.slice()
      setProgress(list.length, list.length)
      albumLoading.value = false
      await nextTick()
      await autoFillAlbumPage()
      return
    }

    albumLoading.value = true
    try {
      await nextTick()
      const all = await library.loadLibrarySnapshot({
        onProgress: (current, total) => {
          if (gen === albumLoadGeneration) setProgress(current, total)
        },
      })
      if (gen !== albumLoadGeneration || userId() !== user || !albumOverlayOpen.value) return
      const list = filterByAlbum(all, key).sort(byId)
      albumPhotos.value = list
      displayedAlbumPhotos.value = list.slice()
      albumPageSize.value = ALBUM_PAGE_SIZE
      setProgress(all.length, all.length)
      await nextTick()
      await (options.yieldFn ?? frameYield)()
      await autoFillAlbumPage()
    } catch (e) {
      // A failed read is reported as such, never shown as an empty album.
      if (gen === albumLoadGeneration) {
        albumLoadFailed.value = true
        options.onError?.('读取相册失败，请重试', e)
      }
    } finally {
      if (gen === albumLoadGeneration) albumLoading.value = false
    }
  }

  function closeAlbumOverlay() {
    albumLoadGeneration++
    albumLoading.value = false
    albumLoadFailed.value = false
    setProgress(0, 0)
    options.showHome?.()
    albumOverlayOpen.value = false
    openAlbumId.value = 'all'
    options.onReset?.()
  }

  /** The account changed: drop everything the view shows. */
  function resetForAccount() {
    closeAlbumOverlay()
    albumPhotos.value = []
    displayedAlbumPhotos.value = []
  }

  /** Drops deleted or detached photos from the lists at once, before the reload. */
  function removePhotos(ids: readonly number[]) {
    const gone = new Set(ids)
    const keep = (p: PhotoRecord) => !gone.has(p.id)
    albumPhotos.value = albumPhotos.value.filter(keep)
    displayedAlbumPhotos.value = displayedAlbumPhotos.value.filter(keep)
  }

  return {
    openAlbumId,
    albumOverlayOpen,
    albumPhotos,
    displayedAlbumPhotos,
    albumLoading,
    albumLoadFailed,
    albumLoadProgress,
    albumLoadPercent,
    albumPageSize,
    albumNameMap,
    albumTextOf,
    sortedAlbumPhotos,
    visibleAlbumPhotos,
    remainingCount,
    openAlbumRecord: openAlbum_,
    currentAlbumName,
    applySnapshot,
    loadAlbumPhotos,
    loadMoreAlbumPhotos,
    autoFillAlbumPage,
    onAlbumScroll,
    openAlbum,
    closeAlbumOverlay,
    resetForAccount,
    removePhotos,
  }
}

export type AlbumView = ReturnType<typeof useAlbumView>
