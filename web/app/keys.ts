// Window-wide keys of the main window (bubbling phase). Components with keys
// of their own catch them earlier in the capture phase.
import type { AppView } from '../frame'
import { isTextEntryTarget } from '../ui'

export interface GlobalKeyContext {
  printing(): boolean
  activeView(): AppView
  workshopBlocksKeys(): boolean
  notesBlocksKeys(): boolean
  closeTopmostLayer(): boolean
  anyOverlayOpen(): boolean
  lightboxOpen(): boolean
  lightboxStep(delta: -1 | 1): void
  /** The album overlay is open or search results are shown in view "home". */
  canSelectAll(): boolean
  selectAll(): void
  notesStep(delta: -1 | 1): void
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

export function handleGlobalKeydown(e: KeyLike, ctx: GlobalKeyContext): void {
  const view = ctx.activeView()
  if (ctx.printing()) return
  if (view === 'workshop' && ctx.workshopBlocksKeys()) return
  if (view === 'notes' && ctx.notesBlocksKeys()) return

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
  if (view === 'notes' && !inText) {
    if (e.key === 'ArrowLeft') ctx.notesStep(-1)
    else if (e.key === 'ArrowRight') ctx.notesStep(1)
  }
}
