// Window-wide keys of the main window (bubbling phase). Components with keys
// of their own catch them earlier in the capture phase.
import { isPrinting, type AppView, type Frame } from '../frame'
import { isTextEntryTarget, type KeyLike } from '../ui'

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

export function handleGlobalKeydown(e: KeyLike, ctx: GlobalKeyContext): void {
  const view = ctx.activeView()
  if (ctx.printing()) return
  if (view === 'workshop' && ctx.workshopBlocksKeys()) return
  if (view === 'notes' && ctx.notesBlocksKeys()) return

  if (e.key === 'Escape') {
    if (ctx.closeTopmostLayer()) e.preventDefault?.()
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
      e.preventDefault?.()
      ctx.selectAll()
    }
    return
  }
  if (view === 'notes' && !inText) {
    if (e.key === 'ArrowLeft') ctx.notesStep(-1)
    else if (e.key === 'ArrowRight') ctx.notesStep(1)
  }
}

/**
 * The window's keys as the frame answers them: the kept views keep the keys
 * away while a dialog of theirs is open (or the workshop shows one photo).
 */
export function frameKeyContext(
  frame: Pick<Frame, 'keptViews' | 'layers' | 'keys'>,
  view: { activeView(): AppView; notesImportMenuOpen(): boolean },
): GlobalKeyContext {
  const kept = frame.keptViews
  return {
    printing: isPrinting,
    activeView: view.activeView,
    workshopBlocksKeys: () => kept.hasOpenModal('workshop') || kept.isImmersive('workshop'),
    notesBlocksKeys: () => kept.hasOpenModal('notes') || view.notesImportMenuOpen(),
    closeTopmostLayer: frame.layers.closeTopmostLayer,
    anyOverlayOpen: frame.layers.anyOverlayOpen,
    ...frame.keys,
    notesStep: (delta) => kept.step('notes', delta),
  }
}
