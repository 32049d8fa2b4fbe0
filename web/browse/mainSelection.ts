// The main window's selection: which photos are selected in the album view,
// the search results or the notes view, the click rules on tiles and the tile
// context menu's state.
import { computed, reactive, ref } from 'vue'
import { contextMenuPosition, idKey, useTileSelection, type TileId } from '../photos'

export const CLICK_SUPPRESS_MS = 400
export const SELECTION_HINT = '💡 提示：Ctrl 切换 · Shift 区间 · Ctrl + A 全选 · 双击打开大图 · 右键更多'

export type MenuScope = 'album' | 'home'

export interface ContextMenuState {
  open: boolean
  x: number
  y: number
  photoId: TileId | null
  scope: MenuScope
}

export interface MainSelectionOptions<P extends { id?: unknown }> {
  displayedPhotos: () => readonly P[]
  selectionContext: () => string
  gridEl: () => Element | null | undefined
  scrollEl: () => Element | null | undefined
  isEnabled: () => boolean
  showToast: (message: string) => void
  now?: () => number
}

export function useMainSelection<P extends { id?: unknown }>(o: MainSelectionOptions<P>) {
  const now = o.now ?? (() => Date.now())
  const selectedIds = ref<TileId[]>([])
  const selectedSet = computed(() => new Set(selectedIds.value.map(idKey)))
  const contextMenu = reactive<ContextMenuState>({ open: false, x: 0, y: 0, photoId: null, scope: 'home' })
  let suppressClicksUntil = 0
  let hintShown = false

  function closeContextMenu() {
    contextMenu.open = false
  }

  const tiles = useTileSelection<P>({
    list: o.displayedPhotos,
    getIds: () => selectedIds.value,
    setIds: (ids) => { selectedIds.value = ids },
    getId: (p) => (p?.id ?? null) as TileId | null,
    contextKey: o.selectionContext,
    gridRef: o.gridEl,
    wrapRef: o.scrollEl,
    isEnabled: o.isEnabled,
    deselectOnReselect: () => true,
    onPointerStart: closeContextMenu,
    onDragEnd: (dragged) => {
      if (dragged) suppressClicksUntil = now() + CLICK_SUPPRESS_MS
    },
  })

  const isSelected = (photo: { id?: unknown } | null | undefined) =>
    !!photo && photo.id != null && selectedSet.value.has(idKey(photo.id))

  function onTileClick(photo: P | null | undefined, e: (MouseEvent | { detail?: number; shiftKey?: boolean; ctrlKey?: boolean; metaKey?: boolean }) | null) {
    if (!photo || photo.id == null) return
    if (now() < suppressClicksUntil) return
    if ((e?.detail ?? 1) > 1) return
    const acted = tiles.handleTileClick(e ?? {}, photo)
    if (acted && !hintShown && selectedIds.value.length > 1) {
      hintShown = true
      o.showToast(SELECTION_HINT)
    }
  }

  function openContextMenu(e: { clientX: number; clientY: number; preventDefault?: () => void }, photo: P, scope: MenuScope) {
    e.preventDefault?.()
    if (!photo || photo.id == null) return
    if (!isSelected(photo)) tiles.selectOnly(photo.id as TileId)
    const w = typeof window !== 'undefined' ? window.innerWidth : 1280
    const h = typeof window !== 'undefined' ? window.innerHeight : 800
    const pos = contextMenuPosition(e.clientX, e.clientY, w, h)
    contextMenu.x = pos.x
    contextMenu.y = pos.y
    contextMenu.photoId = photo.id as TileId
    contextMenu.scope = scope
    contextMenu.open = true
  }

  const allDisplayedSelected = computed(() => {
    const list = o.displayedPhotos()
    return list.length > 0 && list.every((p) => selectedSet.value.has(idKey(p.id)))
  })

  function toggleSelectAll() {
    if (!o.displayedPhotos().length) return
    if (allDisplayedSelected.value) tiles.clearSelection()
    else tiles.selectAll()
  }

  /** The selected photos in the order they are displayed. */
  function selectedPhotos(): P[] {
    const set = selectedSet.value
    return o.displayedPhotos().filter((p) => set.has(idKey(p.id)))
  }

  /** Removes ids from the selection (deleted photos); clears it when none is left. */
  function dropFromSelection(ids: readonly unknown[]) {
    const gone = new Set(ids.map(idKey))
    const left = selectedIds.value.filter((id) => !gone.has(idKey(id)))
    if (left.length) selectedIds.value = left
    else tiles.clearSelection()
  }

  return {
    selectedIds,
    selectedSet,
    contextMenu,
    tiles,
    isSelected,
    onTileClick,
    openContextMenu,
    closeContextMenu,
    toggleSelectAll,
    allDisplayedSelected,
    selectedPhotos,
    dropFromSelection,
    clearSelection: () => tiles.clearSelection(),
    selectAll: () => tiles.selectAll(),
  }
}
