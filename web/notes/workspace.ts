// Pure rules of the notes workspace: targets of the form, the immersive list,
// the context menu's place, the remove question's texts, and which of the
// workspace's keys an event is.
import { formatByteSize, isTextEntryTarget, type KeyLike } from '../ui'

export const DRAWER_SLIDE_MS = 380
export const SAVED_MARK_MS = 1600
export const SCROLL_REPORT_MS = 300
/** The workspace's context menu is counted as 412 px high (236 px wide, 12 px inside the window). */
export const MENU_HEIGHT = 412
export const UNNAMED_PHOTO = '未命名照片'

export type WorkspaceMode = 'grid' | 'immersive'

export function findById<T extends { id: number }>(list: readonly T[], id: number | null): T | null {
  if (id === null) return null
  return list.find((p) => p.id === id) ?? null
}

export interface TargetState<T> {
  mode: WorkspaceMode
  active: T | null
  selected: readonly T[]
}

/** The photo whose details the form shows. */
export function noteTargetOf<T>(s: TargetState<T>): T | null {
  if (s.mode === 'immersive') return s.active
  if (!s.selected.length) return null
  return s.selected.length === 1 ? s.selected[0] : s.active
}

export function targetCountOf<T>(s: TargetState<T>): number {
  if (s.mode === 'grid' && s.selected.length > 1) return s.selected.length
  return noteTargetOf(s) ? 1 : 0
}

/** Where a save goes: the selection when it holds several, else the target alone. */
export function saveTargetsOf<T>(s: TargetState<T>): T[] {
  if (s.mode === 'grid' && s.selected.length > 1) return s.selected.slice()
  const t = noteTargetOf(s)
  return t ? [t] : []
}

/** The scope's photos in scope order (missing ones dropped), or the whole sorted batch. */
export function immersiveListOf<T extends { id: number }>(scope: readonly number[], sorted: readonly T[]): T[] {
  if (!scope.length) return sorted.slice()
  const byId = new Map(sorted.map((p) => [p.id, p]))
  const out: T[] = []
  for (const id of scope) {
    const p = byId.get(id)
    if (p) out.push(p)
  }
  return out
}

/** The photo one step away in the list, or null at either end or when the active photo is not in it. */
export function stepTarget<T extends { id: number }>(list: readonly T[], activeId: number | null, delta: number): T | null {
  const i = activeId === null ? -1 : list.findIndex((p) => p.id === activeId)
  if (i < 0) return null
  return list[i + delta] ?? null
}

export function photoName(photo: { name?: unknown } | null | undefined): string {
  return typeof photo?.name === 'string' && photo.name ? photo.name : UNNAMED_PHOTO
}

export function formatPhotoSize(photo: { rawSize?: unknown; size?: unknown } | null | undefined): string {
  return formatByteSize(photo?.rawSize || photo?.size)
}

export function removeConfirmTexts(photos: readonly { name?: unknown }[]) {
  const n = photos.length
  const names = photos.slice(0, 3).map(photoName)
  return {
    title: n > 1 ? `把这 ${n} 张移出列表？` : '把这张移出列表？',
    names,
    more: n > 3 ? `等 ${n} 张` : '',
    confirm: n > 1 ? `移出 ${n} 张` : '移出列表',
  }
}

export interface WorkspaceKeyState {
  printing: boolean
  /** a date field's calendar is open: it takes the keys */
  calendarOpen?: boolean
  removeConfirmOpen: boolean
  pickerOpen: boolean
  templatesOpen: boolean
  menuOpen: boolean
  mode: WorkspaceMode
  batchEmpty: boolean
}

export type WorkspaceKeyAction =
  | 'none'
  | 'cancel-remove'
  | 'close-templates-layer'
  | 'close-menu'
  | 'save'
  | 'leave-immersive'
  | 'toggle-select-all'

/** A key event as the workspace reads it: an event another handler took is left alone. */
export type WorkspaceKeyEvent = KeyLike & { defaultPrevented?: boolean }

/**
 * What a key means to the workspace, in its fixed order (an open calendar
 * keeps every key to itself): the remove question,
 * the library picker (it handles its own keys), the templates panel, the
 * context menu, and only outside text entry the shortcuts.
 */
export function workspaceKeyAction(e: WorkspaceKeyEvent, s: WorkspaceKeyState): WorkspaceKeyAction {
  if (s.printing || s.calendarOpen || e.defaultPrevented) return 'none'
  const esc = e.key === 'Escape'
  if (s.removeConfirmOpen) return esc ? 'cancel-remove' : 'none'
  if (s.pickerOpen) return 'none'
  if (s.templatesOpen) return esc ? 'close-templates-layer' : 'none'
  if (s.menuOpen && esc) return 'close-menu'
  if (isTextEntryTarget(e.target)) return 'none'
  const mod = (e.ctrlKey || e.metaKey) && !e.shiftKey && !e.altKey
  const letter = e.key.length === 1 ? e.key.toLowerCase() : ''
  if (mod && letter === 's') return 'save'
  if (esc && s.mode === 'immersive') return 'leave-immersive'
  if (mod && letter === 'a' && s.mode === 'grid' && !s.batchEmpty) return 'toggle-select-all'
  return 'none'
}
