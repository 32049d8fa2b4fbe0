// The notes workspace's own state: how the batch is shown (a grid, or one photo
// at a time), which photos are selected, which one the form shows, the scope of
// the immersive view and the drawer; with the steps between those states and
// the view report the batch keeps. The elements it scrolls are the
// components', reached through `dom`.
import { computed, nextTick, ref, watch } from 'vue'
import { albumNamesText, albumViewMode, photoSortMode, sortPhotos, useTileSelection } from '../photos'
import type { AlbumRecord, PhotoRecord } from '../store'
import type { NotesBatchView } from './notesBatch'
import { findById, immersiveListOf, noteTargetOf, saveTargetsOf, stepTarget, targetCountOf, type WorkspaceMode } from './workspace'

export interface WorkspaceDom {
  /** the grid (or list) element the rubber band is drawn in */
  gridEl(): HTMLElement | null
  /** the scrolling area around it */
  scrollEl(): HTMLElement | null
  /** scrolls the photo's tile into view */
  revealInGrid(id: number): void
  /** centres the photo in the filmstrip */
  centreInStrip(id: number): void
}

export interface NotesWorkspaceOptions {
  photos(): readonly PhotoRecord[]
  albums(): readonly AlbumRecord[]
  focusPhotoId(): number | null
  dom: WorkspaceDom
  /** a press on the grid or a change of view closes the context menu */
  closeMenu(): void
  /** the view as the batch stores it, after every change */
  report(view: NotesBatchView): void
}

const lastOf = (list: readonly PhotoRecord[]): number | null => (list.length ? list[list.length - 1].id : null)

export function useNotesWorkspace(o: NotesWorkspaceOptions) {
  const mode = ref<WorkspaceMode>('grid')
  const activeId = ref<number | null>(null)
  const selectedIds = ref<number[]>([])
  const scopeIds = ref<number[]>([])
  const drawerOpen = ref(false)
  const notePanelOpen = ref(true)
  let gridScrollTop = 0

  const albumNameMap = computed(() => new Map(o.albums().map((a) => [a.id, a.name])))
  const sortedBatch = computed(() =>
    sortPhotos(o.photos(), photoSortMode.value, { albumTextOf: (p) => albumNamesText(p, albumNameMap.value) }),
  )
  const isList = computed(() => albumViewMode.value === 'list')
  const isEmpty = computed(() => o.photos().length === 0)
  const activePhoto = computed(() => findById(o.photos(), activeId.value))
  const selectedSet = computed(() => new Set(selectedIds.value))
  const selectedPhotos = computed(() => o.photos().filter((p) => selectedSet.value.has(p.id)))
  const allSelected = computed(() => !isEmpty.value && o.photos().every((p) => selectedSet.value.has(p.id)))
  const targetState = computed(() => ({ mode: mode.value, active: activePhoto.value, selected: selectedPhotos.value }))
  const noteTarget = computed(() => noteTargetOf(targetState.value))
  const targetCount = computed(() => targetCountOf(targetState.value))
  const saveTargets = () => saveTargetsOf(targetState.value)
  const immersiveList = computed(() => immersiveListOf(scopeIds.value, sortedBatch.value))
  const activeIndex = computed(() => immersiveList.value.findIndex((p) => p.id === activeId.value))

  // ------------------------------------------------------------- selection

  const selection = useTileSelection<PhotoRecord>({
    list: () => sortedBatch.value,
    getIds: () => selectedIds.value,
    // The ids come from the listed records, so they are the records' numbers.
    setIds: (ids) => {
      selectedIds.value = ids.filter((id): id is number => typeof id === 'number')
    },
    contextKey: () => `notes|${photoSortMode.value}`,
    gridRef: () => o.dom.gridEl(),
    wrapRef: () => o.dom.scrollEl(),
    isEnabled: () => mode.value === 'grid',
    onPointerStart: () => o.closeMenu(),
  })

  function clickTile(e: MouseEvent, photo: PhotoRecord) {
    if (mode.value !== 'grid' || e.detail > 1) return
    selection.handleTileClick(e, photo)
    activeId.value = photo.id
  }

  function toggleSelectAll() {
    if (allSelected.value) selection.clearSelection()
    else selection.selectAll()
  }

  function pressGrid(e: PointerEvent) {
    o.closeMenu()
    if (!isEmpty.value) selection.onPointerDown(e)
  }

  /** A right press on a photo: it joins the selection unless it is in it, and becomes the active one. */
  function pointAt(photo: PhotoRecord) {
    if (!selectedSet.value.has(photo.id)) selection.selectOnly(photo.id)
    activeId.value = photo.id
  }

  /** The note form keeps a photo whose typed date could not be saved. */
  function keepTarget(photo: PhotoRecord) {
    if (mode.value === 'grid') selection.selectOnly(photo.id)
    activeId.value = photo.id
  }

  // ---------------------------------------------------------- scrolling

  function revealActive() {
    void nextTick(() => {
      if (activeId.value !== null) o.dom.revealInGrid(activeId.value)
    })
  }

  function centreStrip() {
    void nextTick(() => {
      if (activeId.value !== null) o.dom.centreInStrip(activeId.value)
    })
  }

  function restoreGridScroll() {
    const el = o.dom.scrollEl()
    if (el) el.scrollTop = gridScrollTop
  }

  // ------------------------------------------------------- reset, focus

  function resetWorkspace() {
    mode.value = 'grid'
    scopeIds.value = []
    selection.clearSelection()
    const photos = o.photos()
    drawerOpen.value = photos.length > 0
    if (photos.length) notePanelOpen.value = true
    const focus = findById(photos, o.focusPhotoId())
    activeId.value = focus ? focus.id : lastOf(photos)
    // opened on a photo (the lightbox's "备注", a photo menu): its note is the one the drawer shows
    if (focus) selection.selectOnly(focus.id)
    revealActive()
  }

  /** The grid was scrolled: its offset is remembered (a hidden grid has none to give). */
  function rememberGridScroll() {
    const el = o.dom.scrollEl()
    if (mode.value === 'grid' && el?.isConnected) gridScrollTop = el.scrollTop
  }

  /**
   * Shown again (kept alive): the grid at its remembered offset (a grid put
   * back into the page starts at the top), the drawer open when there are photos.
   */
  function showAgain() {
    if (mode.value === 'grid') restoreGridScroll()
    mode.value = 'grid'
    scopeIds.value = []
    drawerOpen.value = o.photos().length > 0
    void nextTick(() => {
      restoreGridScroll()
      revealActive()
    })
  }

  watch(
    () => o.focusPhotoId(),
    (id) => {
      if (id !== null) resetWorkspace()
    },
  )

  watch(
    () => o.photos(),
    (list) => {
      if (!findById(list, activeId.value)) activeId.value = lastOf(sortedBatch.value)
      const keep = selectedIds.value.filter((id) => findById(list, id))
      if (keep.length !== selectedIds.value.length) {
        selectedIds.value = keep
        if (!keep.length) selection.resetAnchor()
      }
    },
  )

  watch(
    () => o.photos().length,
    (n) => {
      drawerOpen.value = n > 0
    },
  )

  watch(albumViewMode, () => revealActive())

  function toggleDrawer() {
    drawerOpen.value = !drawerOpen.value
  }

  function toggleNotePanel() {
    notePanelOpen.value = !notePanelOpen.value
  }

  // ------------------------------------------------------------ immersive

  function enterImmersive(id?: number | null) {
    const photos = o.photos()
    if (!photos.length) return
    gridScrollTop = o.dom.scrollEl()?.scrollTop ?? gridScrollTop
    scopeIds.value = selectedPhotos.value.length > 1 ? selectedPhotos.value.map((p) => p.id) : []
    const target = findById(photos, id ?? null)
    activeId.value = target ? target.id : photos[0].id
    mode.value = 'immersive'
    drawerOpen.value = true
    notePanelOpen.value = true
    o.closeMenu()
    centreStrip()
  }

  /** The footer's start button: the one selected photo, else the active one. */
  function startNotes() {
    if (isEmpty.value) return
    enterImmersive(selectedPhotos.value.length === 1 ? selectedPhotos.value[0].id : activeId.value)
  }

  function step(delta: number) {
    if (mode.value !== 'immersive') return
    const next = stepTarget(immersiveList.value, activeId.value, delta)
    if (!next) return
    activeId.value = next.id
    centreStrip()
  }

  /** A filmstrip item: that photo comes on the stage. */
  function pick(id: number) {
    activeId.value = id
  }

  function leaveImmersive() {
    mode.value = 'grid'
    scopeIds.value = []
    o.closeMenu()
    void nextTick(() => {
      restoreGridScroll()
      revealActive()
    })
  }

  // -------------------------------------------------------- view reports

  function currentView(): NotesBatchView {
    const el = o.dom.scrollEl()
    if (mode.value === 'grid' && el?.isConnected) gridScrollTop = el.scrollTop
    return {
      activeId: activeId.value,
      drawerOpen: drawerOpen.value,
      viewMode: mode.value,
      scopeIds: mode.value === 'immersive' ? scopeIds.value.slice() : [],
      panels: { note: notePanelOpen.value },
      gridScrollTop: Math.round(gridScrollTop),
    }
  }

  function report() {
    if (!isEmpty.value) o.report(currentView())
  }

  watch([activeId, drawerOpen, mode, scopeIds, notePanelOpen], () => report(), { flush: 'post' })

  function applySessionState(view: NotesBatchView) {
    const photos = o.photos()
    selection.clearSelection()
    if (view.panels && typeof view.panels.note === 'boolean') notePanelOpen.value = view.panels.note
    const stored = findById(photos, view.activeId)
    activeId.value = stored ? stored.id : lastOf(photos)
    if (photos.length) drawerOpen.value = view.drawerOpen ?? true
    if (view.gridScrollTop > 0) gridScrollTop = view.gridScrollTop
    const scope = view.scopeIds.filter((id) => findById(photos, id))
    if (view.viewMode === 'immersive' && photos.length) {
      scopeIds.value = scope.length > 1 ? scope : []
      mode.value = 'immersive'
      centreStrip()
    } else {
      mode.value = 'grid'
      scopeIds.value = []
      void nextTick(restoreGridScroll)
    }
  }

  function focusPhotos(ids: readonly number[]) {
    const first = ids.map((id) => findById(o.photos(), id)).find(Boolean)
    if (!first) return
    activeId.value = first.id
    revealActive()
    centreStrip()
  }

  return {
    mode,
    activeId,
    selectedIds,
    drawerOpen,
    notePanelOpen,
    albumNameMap,
    sortedBatch,
    isList,
    isEmpty,
    activePhoto,
    selectedSet,
    selectedPhotos,
    allSelected,
    noteTarget,
    targetCount,
    saveTargets,
    immersiveList,
    activeIndex,
    selection,
    clickTile,
    toggleSelectAll,
    pressGrid,
    pointAt,
    keepTarget,
    resetWorkspace,
    showAgain,
    rememberGridScroll,
    toggleDrawer,
    toggleNotePanel,
    enterImmersive,
    startNotes,
    step,
    pick,
    leaveImmersive,
    report,
    applySessionState,
    focusPhotos,
  }
}

export type NotesWorkspaceState = ReturnType<typeof useNotesWorkspace>
