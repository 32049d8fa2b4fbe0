// Window-wide keys of the main window (bubbling phase). Components with keys
// of their own catch them earlier in the capture phase.
import type { AppView } from './frame'

export interface GlobalKeyContext {
  printing(): boolean
  activeView(): AppView
  workshopBlocksKeys(): boolean
  editorBlocksKeys(): boolean
  closeTopmostLayer(): boolean
  anyOverlayOpen(): boolean
  lightboxOpen(): boolean
  lightboxStep(delta: -1 | 1): void
  /** The album overlay is open or search results are shown in view "home". */
  canSelectAll(): boolean
  selectAll(): void
  editorStep(delta: -1 | 1): void
}

export interface KeyLike {
  key: string
  ctrlKey?: boolean
  metaKey?: boolean
  shiftKey?: boolean
  altKey?: boolean
  target?: EventTarget | null
  preventDefault(): void
}

export function isTextEntryTarget(target: unknown): boolean {
  const el = target as { tagName?: string; isContentEditable?: boolean; closest?: (s: string) => unknown } | null
  if (!el || typeof el !== 'object') return false
  const tag = typeof el.tagName === 'string' ? el.tagName.toUpperCase() : ''
  if (tag === 'INPUT' || tag === 'TEXTAREA') return true
  if (el.isContentEditable) return true
  return typeof el.closest === 'function' && !!el.closest('[contenteditable="true"], [contenteditable=""]')
}

export function handleGlobalKeydown(e: KeyLike, ctx: GlobalKeyContext): void {
  const view = ctx.activeView()
  if (ctx.printing()) return
  if (view === 'tools' && ctx.workshopBlocksKeys()) return
  if (view === 'editor' && ctx.editorBlocksKeys()) return

  if (e.key === 'Escape') {
    if (ctx.closeTopmostLayer()) e.preventDefault()
    return
  }
  if (ctx.anyOverlayOpen()) return
  if (ctx.lightboxOpen()) {
    if (e.key === 'ArrowLeft') ctx.lightboxStep(-1)
    else if (e.key === 'ArrowRight') ctx.lightboxStep(1)
    return
  }
  const inText = isTextEntryTarget(e.target)
  if ((e.ctrlKey || e.metaKey) && !e.shiftKey && !e.altKey && (e.key === 'a' || e.key === 'A')) {
    if (view === 'home' && ctx.canSelectAll() && !inText) {
      e.preventDefault()
      ctx.selectAll()
    }
    return
  }
  if (view === 'editor' && !inText) {
    if (e.key === 'ArrowLeft') ctx.editorStep(-1)
    else if (e.key === 'ArrowRight') ctx.editorStep(1)
  }
}
