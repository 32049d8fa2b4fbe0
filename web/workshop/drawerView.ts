// What the drawer shows of the workshop, read in one place so that the drawer
// takes plain values and says what the user did through its events.
import type { CollageLayout } from './collage'
import type { WorkshopEdits } from './edits'
import type { WorkshopOutputSettings } from './model'
import { outputSummaryOf } from './output'
import type { WorkshopCollage } from './useWorkshopCollage'

/** The items the drawer edits, and what its heads and "保存编辑" say of them. */
export interface DrawerScope {
  count: number
  /** the scope chip's tooltip */
  title: string
  panelTitle: string
  /** the output panel's head */
  summary: string
  batchOn: boolean
  batchOffered: boolean
  stash: { disabled: boolean; title: string }
}

export function drawerScopeOf(edits: WorkshopEdits): DrawerScope {
  const scope = edits.editScope()
  return {
    count: scope.length,
    title: edits.scopeTooltip(),
    panelTitle: edits.panelTitle(),
    summary: outputSummaryOf(scope),
    batchOn: edits.batchOn(),
    batchOffered: edits.batchOffered(),
    stash: edits.stashButtonState(),
  }
}

/** The collage tool's settings and output, while it is on. */
export interface CollageView {
  layout: CollageLayout
  layoutLabel: string
  /** the items the layout takes, of `cells` */
  used: number
  cells: number
  gap: number
  bg: string
  output: WorkshopOutputSettings
  sizeText: string
  headSummary: string
}

export function collageViewOf(c: WorkshopCollage): CollageView {
  return {
    layout: c.layout.value.value,
    layoutLabel: c.layout.value.label,
    used: c.collageItems.value.length,
    cells: c.cells.value,
    gap: c.settings.gap,
    bg: c.settings.bg,
    output: { ...c.output },
    sizeText: c.sizeText.value,
    headSummary: c.headSummary.value,
  }
}
