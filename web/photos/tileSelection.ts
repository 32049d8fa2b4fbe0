// Selection of tiles and list rows: click, Ctrl/Cmd toggle, Shift range,
// select all, and the rubber band (marquee) drawn from a press on empty space.
// Ids are compared as text: the page reads them from data attributes while the
// database holds numbers, so 7 and "7" name the same photo.
import { computed, reactive, ref, type Ref } from 'vue'

export type TileId = string | number
type Getter<T> = () => T
type ElementSource = Getter<Element | null | undefined> | Ref<Element | null | undefined> | undefined

export interface TileSelectionOptions<T = any> {
  list?: Getter<readonly T[]>
  getIds?: Getter<readonly TileId[]>
  setIds?: (ids: TileId[]) => void
  getId?: (item: T) => TileId | null | undefined
  contextKey?: Getter<string>
  gridRef?: ElementSource
  wrapRef?: ElementSource
  tileSelector?: string
  isEnabled?: Getter<boolean>
  deselectOnReselect?: Getter<boolean>
  onPointerStart?: () => void
  onDragEnd?: (dragged: boolean) => void
}

export interface MarqueeState {
  active: boolean
  startX: number
  startY: number
  left: number
  top: number
  width: number
  height: number
}

export interface ClickLike {
  shiftKey?: boolean
  ctrlKey?: boolean
  metaKey?: boolean
}

export interface PointerLike extends ClickLike {
  button?: number
  clientX: number
  clientY: number
  pointerId?: number
  target?: EventTarget | null
  preventDefault?: () => void
}

export const MARQUEE_MIN = 4
const IGNORE_PRESS_SELECTOR = 'button, a, input, textarea, select, label'

export const idKey = (id: unknown): string => (id == null ? '' : String(id))

function resolveEl(source: ElementSource): Element | null {
  if (!source) return null
  const v = typeof source === 'function' ? source() : source.value
  return v ?? null
}

function closestOf(target: unknown, selector: string): Element | null {
  const el = target as Element | null
  if (!el || typeof el.closest !== 'function') return null
  try {
    return el.closest(selector)
  } catch {
    return null
  }
}

export function useTileSelection<T = any>(options: TileSelectionOptions<T> = {}) {
  const localIds = ref<TileId[]>([])
  const list = options.list ?? (() => [] as T[])
  const getIds = options.getIds ?? (() => localIds.value)
  const setIds = options.setIds ?? ((ids: TileId[]) => { localIds.value = ids })
  const getId = options.getId ?? ((item: any) => (item && typeof item === 'object' ? item.id : item))
  const contextKey = options.contextKey ?? (() => 'default')
  const tileSelector = options.tileSelector ?? '[data-photo-id]'
  const enabled = () => (options.isEnabled ? options.isEnabled() !== false : true)

  const anchorId = ref<TileId | null>(null)
  let anchorContext = ''

  const marquee = reactive<MarqueeState>({ active: false, startX: 0, startY: 0, left: 0, top: 0, width: 0, height: 0 })
  let baseIds: TileId[] = []
  let pointerId: number | null = null
  let withModifier = false
  let bound = false

  const idOf = (itemOrId: unknown): TileId | null => {
    if (itemOrId && typeof itemOrId === 'object') {
      const id = getId(itemOrId as T)
      return id == null || id === '' ? null : id
    }
    return itemOrId == null || itemOrId === '' ? null : (itemOrId as TileId)
  }

  const indexInList = (id: TileId): number => {
    const key = idKey(id)
    const items = list()
    for (let i = 0; i < items.length; i++) if (idKey(getId(items[i])) === key) return i
    return -1
  }

  function setAnchor(itemOrId: unknown) {
    anchorId.value = idOf(itemOrId)
    anchorContext = contextKey()
  }
  function resetAnchor() {
    anchorId.value = null
    anchorContext = ''
  }
  function hasUsableAnchor(): boolean {
    return anchorId.value != null && anchorContext === contextKey()
  }
  function isSelected(itemOrId: unknown): boolean {
    const key = idKey(idOf(itemOrId))
    return getIds().some((id) => idKey(id) === key)
  }
  function selectOnly(id: TileId) {
    setIds([id])
    setAnchor(id)
  }
  function toggle(id: TileId) {
    const key = idKey(id)
    const ids = getIds()
    const next = ids.some((x) => idKey(x) === key) ? ids.filter((x) => idKey(x) !== key) : [...ids, id]
    setIds(next)
    setAnchor(id)
  }
  function selectRangeTo(id: TileId): boolean {
    const from = hasUsableAnchor() ? indexInList(anchorId.value as TileId) : -1
    const to = indexInList(id)
    if (from < 0 || to < 0) {
      toggle(id)
      return false
    }
    const items = list()
    const next = [...getIds()]
    const have = new Set(next.map(idKey))
    for (let i = Math.min(from, to); i <= Math.max(from, to); i++) {
      const itemId = getId(items[i])
      if (itemId == null || have.has(idKey(itemId))) continue
      have.add(idKey(itemId))
      next.push(itemId)
    }
    setIds(next)
    return true
  }
  function handleTileClick(event: ClickLike | null | undefined, item: unknown): boolean {
    if (!enabled()) return false
    const id = idOf(item)
    if (id == null) return false
    const e = event ?? {}
    if (e.shiftKey && hasUsableAnchor()) {
      selectRangeTo(id)
      setAnchor(id)
    } else if (e.ctrlKey || e.metaKey) {
      toggle(id)
    } else if (
      options.deselectOnReselect?.() &&
      getIds().length === 1 &&
      idKey(getIds()[0]) === idKey(id)
    ) {
      clearSelection()
    } else {
      selectOnly(id)
    }
    return true
  }
  function selectAll() {
    const items = list()
    if (!items.length) {
      clearSelection()
      return
    }
    const ids: TileId[] = []
    for (const item of items) {
      const id = getId(item)
      if (id != null) ids.push(id)
    }
    setIds(ids)
    setAnchor(items[0])
  }
  function clearSelection() {
    setIds([])
    resetAnchor()
  }

  // --------------------------------------------------------------- marquee

  function resetBand() {
    Object.assign(marquee, { active: false, startX: 0, startY: 0, left: 0, top: 0, width: 0, height: 0 })
    pointerId = null
    baseIds = []
    withModifier = false
  }

  function onScrollBar(e: PointerLike): boolean {
    const wrap = resolveEl(options.wrapRef) as HTMLElement | null
    if (!wrap || typeof wrap.getBoundingClientRect !== 'function') return false
    const box = wrap.getBoundingClientRect()
    // clientWidth excludes a classic scroll bar: a press right of it is on the bar.
    return e.clientX - box.left >= wrap.clientWidth && wrap.clientWidth > 0
  }

  function onPointerDown(e: PointerLike) {
    if (!enabled()) return
    if ((e.button ?? 0) !== 0) return
    if (closestOf(e.target, tileSelector) || closestOf(e.target, IGNORE_PRESS_SELECTOR)) return
    const grid = resolveEl(options.gridRef)
    if (!grid) return
    if (onScrollBar(e)) return
    e.preventDefault?.()
    const box = grid.getBoundingClientRect()
    const x = e.clientX - box.left
    const y = e.clientY - box.top
    Object.assign(marquee, { active: true, startX: x, startY: y, left: x, top: y, width: 0, height: 0 })
    withModifier = !!(e.ctrlKey || e.metaKey || e.shiftKey)
    baseIds = withModifier ? [...getIds()] : []
    pointerId = e.pointerId ?? null
    options.onPointerStart?.()
  }

  function tilesInBand(grid: Element, box: DOMRect | { left: number; top: number }): TileId[] {
    const left = box.left + marquee.left
    const top = box.top + marquee.top
    const right = left + marquee.width
    const bottom = top + marquee.height
    const byKey = new Map<string, TileId>()
    for (const item of list()) {
      const id = getId(item)
      if (id != null) byKey.set(idKey(id), id)
    }
    const hits: TileId[] = []
    for (const tile of Array.from(grid.querySelectorAll(tileSelector))) {
      const raw = tile.getAttribute('data-photo-id')
      if (raw == null) continue
      const r = tile.getBoundingClientRect()
      if (r.right <= left || r.left >= right || r.bottom <= top || r.top >= bottom) continue
      hits.push(byKey.get(raw) ?? raw)
    }
    return hits
  }

  function onPointerMove(e: PointerLike) {
    if (!marquee.active) return
    if (pointerId != null && e.pointerId != null && e.pointerId !== pointerId) return
    const grid = resolveEl(options.gridRef)
    if (!grid) return
    const box = grid.getBoundingClientRect()
    const x = e.clientX - box.left
    const y = e.clientY - box.top
    marquee.left = Math.min(marquee.startX, x)
    marquee.top = Math.min(marquee.startY, y)
    marquee.width = Math.abs(x - marquee.startX)
    marquee.height = Math.abs(y - marquee.startY)
    if (marquee.width < MARQUEE_MIN && marquee.height < MARQUEE_MIN) return
    const next = [...baseIds]
    const have = new Set(next.map(idKey))
    for (const id of tilesInBand(grid, box)) {
      if (have.has(idKey(id))) continue
      have.add(idKey(id))
      next.push(id)
    }
    setIds(next)
    const first = list().find((item) => have.has(idKey(getId(item))))
    if (first !== undefined) setAnchor(first)
  }

  function onPointerUp(e?: { pointerId?: number } | null) {
    if (!marquee.active) return
    if (pointerId != null && e?.pointerId != null && e.pointerId !== pointerId) return
    const dragged = marquee.width >= MARQUEE_MIN || marquee.height >= MARQUEE_MIN
    const modifier = withModifier
    resetBand()
    if (dragged) {
      options.onDragEnd?.(true)
      return
    }
    if (!modifier) clearSelection()
    options.onDragEnd?.(false)
  }

  function cancelMarquee() {
    resetBand()
  }

  const marqueeVisible = computed(() => marquee.active && (marquee.width >= MARQUEE_MIN || marquee.height >= MARQUEE_MIN))
  const marqueeStyle = computed(() => ({
    left: `${marquee.left}px`,
    top: `${marquee.top}px`,
    width: `${marquee.width}px`,
    height: `${marquee.height}px`,
  }))

  const moveListener = (e: Event) => onPointerMove(e as unknown as PointerLike)
  const upListener = (e: Event) => onPointerUp(e as unknown as PointerLike)

  function bind() {
    if (bound || typeof window === 'undefined') return
    window.addEventListener('pointermove', moveListener)
    window.addEventListener('pointerup', upListener)
    window.addEventListener('pointercancel', upListener)
    bound = true
  }
  function unbind() {
    if (!bound || typeof window === 'undefined') return
    window.removeEventListener('pointermove', moveListener)
    window.removeEventListener('pointerup', upListener)
    window.removeEventListener('pointercancel', upListener)
    bound = false
  }

  return {
    MARQUEE_MIN,
    anchorId,
    setAnchor,
    resetAnchor,
    hasUsableAnchor,
    isSelected,
    selectOnly,
    toggle,
    selectRangeTo,
    handleTileClick,
    selectAll,
    clearSelection,
    marquee,
    marqueeStyle,
    marqueeVisible,
    onPointerDown,
    onPointerMove,
    onPointerUp,
    cancelMarquee,
    bind,
    unbind,
  }
}

export type TileSelection = ReturnType<typeof useTileSelection>

// Where a tile context menu's 236 px wide box (404 px high unless told)
// opens: at the pointer, kept 12 px inside the window.
export const CONTEXT_MENU_WIDTH = 236
export const CONTEXT_MENU_HEIGHT = 404
export function contextMenuPosition(x: number, y: number, winW: number, winH: number, height = CONTEXT_MENU_HEIGHT) {
  return {
    x: Math.max(12, Math.min(x, winW - CONTEXT_MENU_WIDTH - 12)),
    y: Math.max(12, Math.min(y, winH - height - 12)),
  }
}
