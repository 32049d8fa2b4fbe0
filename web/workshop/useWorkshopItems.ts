// The workshop's list: its items in the chosen order, the active one, the
// working set of the immersive view, the selection of tiles and the tile
// menu, adding items and taking them out again.
import { computed, reactive, ref, shallowRef } from 'vue'
import { photoSortMode, sortPhotos, useTileSelection } from '../photos'
import { activeAfterRemoval, menuPosition, TILE_CLICK_GUARD_MS } from './frameLogic'
import { createIdMaker, createWorkshopItem, hasChanges, type WorkshopItem, type WorkshopNote } from './model'

/** Where an item came from, as it enters the list. */
export interface WorkshopItemOrigin {
  name: string
  path?: string | null
  sourcePhotoId?: number | null
  sourceAlbumIds?: readonly number[]
  note?: WorkshopNote | null
}

/** The picture's own fields of a new item. */
type WorkshopPicture = Pick<WorkshopItem, 'url' | 'size' | 'width' | 'height' | 'mime' | 'rawHash'> & Partial<WorkshopItem>

interface WorkshopItemsDeps {
  albums: () => ReadonlyArray<{ id: number; name?: string }>
  busy: () => boolean
  /** The grid is shown (the marquee selects only there). */
  isGrid: () => boolean
}

export function releaseItemUrls(item: WorkshopItem): void {
  for (const url of [item.url, item.thumbUrl, item.previewUrl]) if (url && url.startsWith('blob:')) URL.revokeObjectURL(url)
}

export function useWorkshopItems(deps: WorkshopItemsDeps) {
  const newItemId = createIdMaker('pw')
  const items = ref<WorkshopItem[]>([])
  const activeId = ref('')
  /** The immersive view's working set; empty for the whole list. */
  const scopeIds = ref<string[]>([])
  const tileMenu = reactive({ open: false, x: 0, y: 0, id: '' })
  const gridEl = shallowRef<HTMLElement | null>(null)
  const scrollerEl = shallowRef<HTMLElement | null>(null)
  let ignoreClicksUntil = 0

  const activeItem = computed(() => items.value.find((i) => i.id === activeId.value) ?? null)
  const selectedItems = computed(() => items.value.filter((i) => i.selected))
  const albumNames = computed(() => new Map(deps.albums().map((a) => [a.id, a.name ?? ''])))
  const sortedItems = computed(() =>
    sortPhotos(items.value, photoSortMode.value, {
      albumTextOf: (i: WorkshopItem) =>
        i.sourceAlbumIds
          .map((id) => albumNames.value.get(id))
          .filter(Boolean)
          .join('、'),
    }),
  )
  const workingSet = computed(() => {
    if (scopeIds.value.length === 0) return sortedItems.value
    const byId = new Map(items.value.map((i) => [i.id, i]))
    return scopeIds.value.map((id) => byId.get(id)).filter((i): i is WorkshopItem => !!i)
  })

  /** Appends the item of a source with the picture's own fields. */
  function append(origin: WorkshopItemOrigin, picture: WorkshopPicture): WorkshopItem {
    items.value.push(
      createWorkshopItem({
        id: newItemId(),
        name: origin.name,
        sourcePath: origin.path ?? null,
        sourcePhotoId: origin.sourcePhotoId ?? null,
        sourceAlbumIds: (origin.sourceAlbumIds ?? []).filter((n) => Number.isFinite(n)),
        note: origin.note ?? null,
        ...picture,
      }),
    )
    const added = items.value[items.value.length - 1]
    if (!activeItem.value) activeId.value = items.value[0].id
    return added
  }

  // ── selection ──
  const selection = useTileSelection<WorkshopItem>({
    list: () => sortedItems.value,
    getIds: () => selectedItems.value.map((i) => i.id),
    setIds: (ids) => {
      const set = new Set(ids.map(String))
      for (const i of items.value) i.selected = set.has(i.id)
    },
    getId: (i) => i.id,
    gridRef: () => gridEl.value,
    wrapRef: () => scrollerEl.value,
    tileSelector: '[data-photo-id]',
    isEnabled: () => deps.isGrid() && !deps.busy(),
    onPointerStart: () => closeTileMenu(),
    onDragEnd: (dragged) => {
      if (dragged) ignoreClicksUntil = Date.now() + TILE_CLICK_GUARD_MS
    },
  })

  function onTileClick(e: MouseEvent, item: WorkshopItem): void {
    if (deps.busy() || Date.now() < ignoreClicksUntil) return
    activeId.value = item.id
    selection.handleTileClick(e, item)
  }

  function selectAll(): void {
    for (const i of items.value) i.selected = true
  }

  function toggleSelectAll(): void {
    if (deps.busy() || items.value.length === 0) return
    const all = items.value.every((i) => i.selected)
    for (const i of items.value) i.selected = !all
  }

  // ── tile menu ──
  function openTileMenu(e: MouseEvent, item: WorkshopItem): void {
    if (deps.busy()) return
    e.preventDefault()
    if (!item.selected) for (const i of items.value) i.selected = i.id === item.id
    activeId.value = item.id
    const pos = menuPosition(e.clientX, e.clientY, window.innerWidth, window.innerHeight)
    Object.assign(tileMenu, { open: true, x: pos.x, y: pos.y, id: item.id })
  }
  function closeTileMenu(): void {
    tileMenu.open = false
  }

  // ── taking items out ──
  /**
   * Takes the items out and picks the next active one; how many went and
   * whether the active one was among them.
   */
  function remove(ids: readonly string[]): { count: number; wasActive: boolean } {
    const removed = new Set(ids.filter((id) => items.value.some((i) => i.id === id)))
    if (removed.size === 0) return { count: 0, wasActive: false }
    const before = items.value.slice()
    const wasActive = removed.has(activeId.value)
    const next = activeAfterRemoval(before, removed, activeId.value)
    for (const item of before) if (removed.has(item.id)) releaseItemUrls(item)
    items.value = before.filter((i) => !removed.has(i.id))
    scopeIds.value = scopeIds.value.filter((id) => !removed.has(id))
    selection.resetAnchor()
    activeId.value = items.value.length === 0 ? '' : wasActive ? next : activeId.value
    return { count: removed.size, wasActive }
  }

  /** The ids the menu's "移出列表" takes: the selection, else the active item. */
  function menuTargets(): string[] {
    return selectedItems.value.length > 0 ? selectedItems.value.map((i) => i.id) : activeId.value ? [activeId.value] : []
  }

  /** "清空列表" needs a confirmation when stashed or unexported edits would be lost. */
  function clearNeedsConfirm(): boolean {
    return items.value.some((i) => i.stashed || (!i.exported && hasChanges(i)))
  }

  function clear(): void {
    for (const item of items.value) releaseItemUrls(item)
    items.value = []
    activeId.value = ''
    scopeIds.value = []
    selection.resetAnchor()
  }

  return {
    items,
    activeId,
    activeItem,
    scopeIds,
    selectedItems,
    sortedItems,
    workingSet,
    gridEl,
    scrollerEl,
    selection,
    tileMenu,
    append,
    onTileClick,
    selectAll,
    toggleSelectAll,
    openTileMenu,
    closeTileMenu,
    remove,
    menuTargets,
    clearNeedsConfirm,
    clear,
  }
}

export type WorkshopItems = ReturnType<typeof useWorkshopItems>
