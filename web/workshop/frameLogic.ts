// Rules of the workshop frame that need no DOM: the import summary, which
// item becomes active after a removal, the immersive working set, the key
// map, the drawer width and the small texts of the frame.
import { isTextEntryTarget, type KeyLike } from '../ui'
import { WORKSHOP_TOOLS, type WorkshopItem, type WorkshopProgress, type WorkshopToolValue } from './model'

const WORKSHOP_MENU_WIDTH = 236
const WORKSHOP_MENU_HEIGHT = 378
export const DRAWER_ANIMATION_MS = 380
export const TILE_CLICK_GUARD_MS = 400

export const PROGRESS_STAGES = Object.freeze({
  dedupe: '正在校验重复',
  scan: '正在扫描文件夹',
  read: '正在读取文件',
  paste: '正在读取粘贴的图片',
  restore: '正在恢复上次的编辑现场',
})

export interface ImportCounts {
  added: number
  listDuplicates: number
  unreadable: number
  inLibrary: number
}

/** The toast after an import into the workshop, or "" for none. */
export function importSummaryText(c: ImportCounts): string {
  if (c.added === 0 && c.listDuplicates > 0 && c.unreadable === 0) {
    return `这 ${c.listDuplicates} 张照片已经在当前列表里了，没有重复添加`
  }
  if (c.listDuplicates > 0 || c.unreadable > 0) {
    const parts = [`已导入 ${c.added} 张`]
    if (c.listDuplicates > 0) parts.push(`跳过 ${c.listDuplicates} 张列表内重复`)
    if (c.unreadable > 0) parts.push(`${c.unreadable} 张无法解析`)
    if (c.inLibrary > 0) parts.push(`其中 ${c.inLibrary} 张相册里已有，导出时会另存为新照片`)
    return parts.join('，')
  }
  if (c.added > 0 && c.inLibrary > 0) {
    return `已导入 ${c.added} 张，其中 ${c.inLibrary} 张相册里已有，导出时会另存为新照片`
  }
  return ''
}

/**
 * The id that becomes active after removing `removed` from `before`: the item
 * now at the first removed position, else the one before it; '' when none is left.
 */
export function activeAfterRemoval(before: readonly { id: string }[], removed: ReadonlySet<string>, activeId: string): string {
  const left = before.filter((i) => !removed.has(i.id))
  if (!removed.has(activeId)) return left.some((i) => i.id === activeId) ? activeId : (left[0]?.id ?? '')
  if (left.length === 0) return ''
  const firstRemoved = before.findIndex((i) => removed.has(i.id))
  return (left[firstRemoved] ?? left[left.length - 1]).id
}

/** The working set of an immersive view opened on `itemId`. */
export function immersiveScope(
  items: readonly WorkshopItem[],
  itemId: string,
  ids: readonly string[] | null | undefined,
): string[] {
  const known = new Set(items.map((i) => i.id))
  if (ids && ids.length > 0) {
    const given = ids.filter((id) => known.has(id))
    if (given.length > 0) return given.includes(itemId) ? given : [itemId, ...given]
  }
  const selected = items.filter((i) => i.selected).map((i) => i.id)
  if (selected.includes(itemId)) return selected
  return [itemId]
}

export function drawerWidthFor(windowWidth: number): number {
  if (windowWidth <= 940) return 272
  if (windowWidth <= 1180) return 306
  return 348
}

export function menuPosition(x: number, y: number, winW: number, winH: number) {
  return {
    x: Math.max(12, Math.min(x, winW - WORKSHOP_MENU_WIDTH - 12)),
    y: Math.max(12, Math.min(y, winH - WORKSHOP_MENU_HEIGHT - 12)),
  }
}

export function progressPercent(p: WorkshopProgress): number {
  return p.total > 0 ? Math.round((p.current / p.total) * 100) : 0
}

export function progressText(p: WorkshopProgress): string {
  return p.total > 0 ? `${p.stage} ${p.current} / ${p.total}` : p.stage
}

function toolForKey(key: string): WorkshopToolValue | null {
  return WORKSHOP_TOOLS.find((t) => t.key === key)?.value ?? null
}

/** Focus in a text field: an input other than a range slider, a text area or an editable element. */
function isTextField(target: unknown): boolean {
  const el = target as { tagName?: unknown; type?: unknown } | null
  if (String(el?.tagName ?? '').toUpperCase() === 'INPUT' && String(el?.type ?? '').toLowerCase() === 'range') return false
  return isTextEntryTarget(target)
}

type WorkshopKeyAction =
  | { kind: 'escape-layer' }
  | { kind: 'undo' }
  | { kind: 'redo' }
  | { kind: 'exit-immersive' }
  | { kind: 'tool'; tool: WorkshopToolValue }
  | { kind: 'reset-crop' }
  | { kind: 'step'; delta: -1 | 1 }
  | { kind: 'stash' }
  | { kind: 'select-all' }
  | null

export interface KeyState {
  printing: boolean
  /** One of the layers Escape closes is open (dialogs, picker, tile menu). */
  layerOpen: boolean
  /** A dialog or the picker is open (not counting the tile menu). */
  dialogOpen: boolean
  immersive: boolean
  cropTool: boolean
  hasItems: boolean
}

/** What a key press does in the workshop; null leaves the key alone. */
export function workshopKeyAction(e: KeyLike, s: KeyState): WorkshopKeyAction {
  if (s.printing) return null
  const mod = Boolean(e.ctrlKey || e.metaKey)
  const plain = !e.shiftKey && !e.altKey
  if (e.key === 'Escape' && s.layerOpen) return { kind: 'escape-layer' }
  // undo works while typing too; every other key of a text field, redo's
  // included, belongs to the field
  if (mod && plain && (e.key === 'z' || e.key === 'Z')) return s.layerOpen ? null : { kind: 'undo' }
  if (isTextField(e.target) || s.dialogOpen) return null
  const redoKey = (e.shiftKey && !e.altKey && (e.key === 'z' || e.key === 'Z')) || (plain && (e.key === 'y' || e.key === 'Y'))
  if (mod && redoKey) return s.layerOpen ? null : { kind: 'redo' }
  if (s.immersive) {
    if (e.key === 'Escape') return { kind: 'exit-immersive' }
    if (!mod && !e.altKey) {
      const tool = toolForKey(e.key)
      if (tool) return { kind: 'tool', tool }
      if (e.key === '0' && s.cropTool) return { kind: 'reset-crop' }
    }
    if (e.key === 'ArrowLeft') return { kind: 'step', delta: -1 }
    if (e.key === 'ArrowRight') return { kind: 'step', delta: 1 }
    if (mod && plain && (e.key === 's' || e.key === 'S')) return { kind: 'stash' }
    return null
  }
  if (mod && plain && (e.key === 'a' || e.key === 'A') && s.hasItems) return { kind: 'select-all' }
  return null
}

export function pastedFileName(now: number): string {
  return `粘贴图片_${now}.png`
}

export function gridSubtitle(selected: number, total: number): string {
  return total > 0 ? ` 已选 ${selected} / ${total} 张 · 双击进入大图编辑 ` : '全部在本机处理，不会上传到任何服务器'
}

export function tileMenuHead(selected: readonly WorkshopItem[]): string {
  return ` 已选中 ${selected.length} 张 ` + (selected.length === 1 ? `· ${selected[0].name}` : '')
}

export const GRID_STATUS = '单击选中 · Ctrl 多选 · Shift 连选 · 空白处拖拽框选 · 右键更多 · Ctrl + A 全选'
export const LIST_STATUS = '单击选中 · Ctrl 多选 · Shift 连选 · 点表头排序 · 右键更多 · Ctrl + A 全选'
export const IMMERSIVE_STATUS = '1–5 切工具 · ← → 切图 · Ctrl + Z 撤销 · Ctrl + S 暂存 · Esc 返回'
