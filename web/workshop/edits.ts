// Edit scopes, the undoable setters, undo and "保存编辑". Everything reads the
// workshop through the context getters so it runs the same with plain objects
// (tests) and with the component's reactive state.
import {
  clampMosaicStrength,
  clampNumber,
  ensureItemSettings,
  hasChanges,
  hasOutputChanges,
  hasPixelEdits,
  markItemChanged,
  normalizeOutputSettings,
  snapshotSettings,
  textsOf,
  DEFAULT_COALESCE_MS,
  type AspectPreset,
  type BrushStyle,
  type FitMode,
  type WorkshopItem,
  type WorkshopItemSettings,
  type WorkshopOutputSettings,
  type WorkshopStroke,
  type WorkshopText,
} from './model'
import type { WorkshopUndo } from './undo'

export interface WorkshopEditContext {
  items: () => WorkshopItem[]
  activeItem: () => WorkshopItem | null
  isImmersive: () => boolean
  /** The immersive view's working set. */
  workingSet: () => WorkshopItem[]
  batchCrop: () => boolean
  collageActive: () => boolean
  busy: () => boolean
  drawerOpen: () => boolean
  undo: WorkshopUndo
  toast: (text: string) => void
  /** Schedules the debounced preview refresh for these items. */
  refreshPreviews: (items: WorkshopItem[]) => void
  /** Rebuilds the previews of these items now. */
  rebuildPreviews: (items: WorkshopItem[]) => void
  redrawStage?: () => void
  flashSave?: () => void
}

const BUSY_TOAST = '正在处理上一批图片，请稍候'

export function createWorkshopEdits(ctx: WorkshopEditContext) {
  const { undo } = ctx

  function busyGuard(): boolean {
    if (!ctx.busy()) return false
    ctx.toast(BUSY_TOAST)
    return true
  }

  const selectedItems = () => ctx.items().filter((i) => i.selected)

  function editTarget(): WorkshopItem | null {
    const active = ctx.activeItem()
    if (ctx.isImmersive()) return active
    if (active && active.selected && ctx.items().includes(active)) return active
    return selectedItems()[0] ?? null
  }

  function editScope(): WorkshopItem[] {
    if (ctx.isImmersive()) {
      const a = ctx.activeItem()
      return a ? [a] : []
    }
    return selectedItems()
  }

  const scopeCount = () => editScope().length

  function scopeTooltip(): string {
    const n = scopeCount()
    if (n === 0) return '未选图片'
    if (n === 1) return '当前图片'
    return `已选 ${n} 张`
  }

  const panelTitle = () => (scopeCount() > 1 ? '批量编辑' : '编辑')

  function batchOffered(): boolean {
    return ctx.isImmersive() && ctx.workingSet().length > 1 && !ctx.collageActive()
  }

  const batchOn = () => ctx.batchCrop() && batchOffered()

  function batchTargets(batch = false): WorkshopItem[] {
    if (batch && batchOn()) return ctx.workingSet()
    return editScope()
  }

  function saveScope(): WorkshopItem[] {
    if (!ctx.isImmersive()) return selectedItems()
    if (batchOn()) return ctx.workingSet()
    const a = ctx.activeItem()
    return a ? [a] : []
  }

  function afterRestore(targets: WorkshopItem[]) {
    for (const t of targets) markItemChanged(t)
    ctx.refreshPreviews(targets)
    ctx.redrawStage?.()
  }

  interface ScopedSetting<T> {
    label: string
    key: string
    coalesce?: number
    read: (item: WorkshopItem) => T
    write: (settings: WorkshopItemSettings, value: T) => void
    value: T
    batch?: boolean
  }

  function applyScopedSetting<T>(o: ScopedSetting<T>): boolean {
    const targets = batchTargets(o.batch ?? false)
    if (targets.length === 0) return false
    const before = targets.map((t) => o.read(t))
    if (before.every((v) => Object.is(v, o.value))) return false
    for (const t of targets) {
      o.write(ensureItemSettings(t), o.value)
      markItemChanged(t)
    }
    undo.pushUndo(
      o.label,
      () => {
        targets.forEach((t, i) => o.write(ensureItemSettings(t), before[i]))
        afterRestore(targets)
      },
      { key: o.key, coalesce: o.coalesce ?? DEFAULT_COALESCE_MS },
    )
    ctx.refreshPreviews(targets)
    return true
  }

  interface SettingsMutation {
    label: string
    key: string
    coalesce?: number
    mutate: (settings: WorkshopItemSettings, item: WorkshopItem) => void
    batch?: boolean
  }

  function mutateSettings(o: SettingsMutation): boolean {
    const targets = batchTargets(o.batch ?? false)
    if (targets.length === 0) return false
    const snapshots = targets.map((t) => snapshotSettings(t))
    for (const t of targets) {
      o.mutate(ensureItemSettings(t), t)
      markItemChanged(t)
    }
    undo.pushUndo(
      o.label,
      () => {
        targets.forEach((t, i) => {
          const output = ensureItemSettings(t).output
          t.settings = { ...snapshots[i], texts: snapshots[i].texts.map((x) => ({ ...x })), output }
        })
        afterRestore(targets)
      },
      { key: o.key, coalesce: o.coalesce ?? DEFAULT_COALESCE_MS },
    )
    ctx.refreshPreviews(targets)
    return true
  }

  function findText(texts: WorkshopText[], id: string, index: number): WorkshopText | undefined {
    return texts.find((t) => t.id === id) ?? (index >= 0 ? texts[index] : undefined)
  }

  function updateText(
    textId: string,
    fields: Partial<WorkshopText>,
    o: { label: string; key: string; coalesce?: number },
  ): boolean {
    const scope = editScope()
    if (scope.length === 0 || !textId) return false
    const index = textsOf(editTarget()).findIndex((t) => t.id === textId)
    const snapshots = scope.map((item) => textsOf(item).map((t) => ({ ...t })))
    let any = false
    for (const item of scope) {
      const text = findText(ensureItemSettings(item).texts, textId, index)
      if (!text) continue
      let changed = false
      for (const [k, v] of Object.entries(fields)) {
        if (!Object.is((text as any)[k], v)) {
          ;(text as any)[k] = v
          changed = true
        }
      }
      if (changed) {
        any = true
        markItemChanged(item)
      }
    }
    if (!any) return false
    undo.pushUndo(
      o.label,
      () => {
        scope.forEach((item, i) => {
          ensureItemSettings(item).texts = snapshots[i].map((t) => ({ ...t }))
        })
        afterRestore(scope)
      },
      { key: `${o.key}:${textId}`, coalesce: o.coalesce ?? DEFAULT_COALESCE_MS },
    )
    ctx.refreshPreviews(scope)
    ctx.redrawStage?.()
    return true
  }

  /** Removes a text box (by id, else by its index in the edit target) on every item of the scope. */
  function removeText(textId: string): boolean {
    if (ctx.busy()) return false
    const scope = editScope()
    if (scope.length === 0 || !textId) return false
    const index = textsOf(editTarget()).findIndex((t) => t.id === textId)
    const snapshots = scope.map((item) => textsOf(item).map((t) => ({ ...t })))
    let any = false
    for (const item of scope) {
      const texts = ensureItemSettings(item).texts
      let at = texts.findIndex((t) => t.id === textId)
      if (at < 0 && index >= 0 && index < texts.length) at = index
      if (at < 0) continue
      texts.splice(at, 1)
      markItemChanged(item)
      any = true
    }
    if (!any) return false
    undo.pushUndo(
      '删除文字',
      () => {
        scope.forEach((item, i) => {
          ensureItemSettings(item).texts = snapshots[i].map((t) => ({ ...t }))
        })
        afterRestore(scope)
      },
      { key: 'text.remove', coalesce: 0 },
    )
    ctx.refreshPreviews(scope)
    ctx.redrawStage?.()
    return true
  }

  function setOutputField<K extends keyof WorkshopOutputSettings>(field: K, value: WorkshopOutputSettings[K]): void {
    const wanted = normalizeOutputSettings({ ...normalizeOutputSettings({}), [field]: value })[field]
    for (const item of editScope()) {
      const current = normalizeOutputSettings(item.settings?.output)
      if (Object.is(current[field], wanted)) continue
      ensureItemSettings(item).output = { ...current, [field]: wanted }
      markItemChanged(item)
    }
  }

  /** Copies of every item's edits (settings and strokes), for redo. */
  function captureEdits(): Map<string, Pick<WorkshopItem, 'settings' | 'mosaicStrokes' | 'brushStrokes'>> {
    const out = new Map()
    for (const item of ctx.items()) out.set(item.id, cloneEdits(item))
    return out
  }

  function restoreEdits(saved: Map<string, Pick<WorkshopItem, 'settings' | 'mosaicStrokes' | 'brushStrokes'>>): void {
    const touched: WorkshopItem[] = []
    for (const item of ctx.items()) {
      const s = saved.get(item.id)
      if (!s) continue
      const c = cloneEdits(s)
      // Output settings have no history: they stay as they are now.
      item.settings = { ...c.settings, output: ensureItemSettings(item).output }
      item.mosaicStrokes = c.mosaicStrokes
      item.brushStrokes = c.brushStrokes
      touched.push(item)
    }
    afterRestore(touched)
  }

  /**
   * Undo and redo: takes the newest entry of one list, runs it without
   * recording, and files the way back on the other list.
   */
  function replay(kind: 'undo' | 'redo'): void {
    if (ctx.busy()) return
    const entry = kind === 'undo' ? undo.popUndo() : undo.popRedo()
    if (!entry) {
      if (ctx.isImmersive() || ctx.drawerOpen()) ctx.toast(kind === 'undo' ? '没有可撤销的操作' : '没有可重做的操作')
      return
    }
    const before = captureEdits()
    undo.runWithoutUndo(entry.apply)
    markItemChanged(ctx.activeItem())
    const back = () => restoreEdits(before)
    if (kind === 'undo') undo.pushRedo({ label: entry.label, apply: back })
    else undo.pushUndo(entry.label, back, { keepRedo: true, force: true })
    ctx.toast((kind === 'undo' ? '已撤销：' : '已重做：') + entry.label)
  }

  const undoLast = () => replay('undo')
  /** Brings back what the last undo took away; a new change forgets what can be redone. */
  const redoLast = () => replay('redo')

  function stashEdits(): void {
    if (ctx.busy()) return
    if (ctx.collageActive()) {
      ctx.toast('拼图不需要暂存：调好布局后直接点「导出拼图」')
      return
    }
    const targets = saveScope()
    if (targets.length === 0) {
      ctx.toast(ctx.isImmersive() ? '当前没有可保存的图片' : '先在网格里勾选照片，再保存编辑')
      return
    }
    const changed = targets.filter((t) => hasChanges(t))
    if (changed.length === 0) {
      ctx.toast('当前没有需要保存的改动：调好输出设置或做像素编辑后再保存')
      return
    }
    for (const t of changed) {
      t.stashed = true
      t.processed = true
      t.stashHinted = false
    }
    const pixel = changed.filter((t) => hasPixelEdits(t))
    if (pixel.length > 0) ctx.rebuildPreviews(pixel)
    const P = pixel.length
    const S = changed.filter((t) => !hasPixelEdits(t) && hasOutputChanges(t)).length
    const D = targets.length - changed.length
    let message: string
    if (P === 0) message = `已暂存 ${S} 张输出设置（导出时按新格式 / 质量 / 长边 / 元数据写出）`
    else if (S === 0) message = `已暂存 ${P} 张编辑（缩略图已更新）`
    else message = `已暂存 ${P} 张编辑（缩略图已更新），并保存 ${S} 张输出设置`
    if (D > 0) message += `（另有 ${D} 张本来就没有改动，不需要保存）`
    ctx.toast(message + '：相册与本地原图都没动，点「导出图片」才会真正保存')
    ctx.flashSave?.()
  }

  /** State of the "保存编辑" button: disabled flag and tooltip. */
  function stashButtonState(): { disabled: boolean; title: string } {
    if (ctx.busy()) return { disabled: true, title: '正在处理，完成后再保存' }
    const targets = saveScope()
    if (targets.length === 0) {
      return { disabled: true, title: ctx.isImmersive() ? '当前没有可保存的图片' : '先在网格里勾选照片，再保存编辑' }
    }
    if (!targets.some((t) => hasChanges(t))) {
      return { disabled: true, title: '当前图片还没有任何改动：调好输出设置或做像素编辑后再保存' }
    }
    let title =
      '保存 = 只在本工坊内暂存修改（像素编辑与逐图输出设置）并标记「已暂存」：不写相册、不改动本地原图；要真正落盘或入库请点「导出图片」'
    if (batchOn()) title = `作用范围是「整批 ${ctx.workingSet().length} 张」：保存与导出都会一次处理这一批。` + title
    return { disabled: false, title }
  }

  // ── the drawer's setters ──
  const setPreset = (value: AspectPreset) =>
    applyScopedSetting({ label: '输出比例', key: 'crop', read: (i) => i.settings?.crop ?? 'original', write: (s, v) => (s.crop = v), value, batch: true })
  const setFit = (value: FitMode) =>
    applyScopedSetting({ label: '画面适配', key: 'crop.mode', read: (i) => i.settings?.cropMode ?? 'pad', write: (s, v) => (s.cropMode = v), value })
  const setMosaicStrength = (value: unknown) =>
    applyScopedSetting<number | undefined>({
      label: '打码强度',
      key: 'mosaic.strength',
      read: (i) => i.settings?.mosaicStrength,
      // undo writes back what was read, absent included
      write: (s, v) => (s.mosaicStrength = v as number),
      value: clampMosaicStrength(value),
    })
  const BRUSH_LABELS = { color: '画笔颜色', size: '画笔粗细', opacity: '画笔不透明度' } as const
  const setBrushField = <K extends keyof BrushStyle>(field: K, value: BrushStyle[K]) =>
    applyScopedSetting<BrushStyle[K] | undefined>({
      label: BRUSH_LABELS[field],
      key: `brush.${field}`,
      read: (i) => i.settings?.brush?.[field],
      write: (s, v) => (s.brush[field] = v as BrushStyle[K]),
      value,
    })

  return {
    busyGuard,
    editTarget,
    editScope,
    scopeCount,
    scopeTooltip,
    panelTitle,
    batchOffered,
    batchOn,
    batchTargets,
    saveScope,
    applyScopedSetting,
    mutateSettings,
    updateText,
    removeText,
    setOutputField,
    undoLast,
    redoLast,
    stashEdits,
    stashButtonState,
    setPreset,
    setFit,
    setMosaicStrength,
    setBrushField,
  }
}

function cloneEdits(item: Pick<WorkshopItem, 'settings' | 'mosaicStrokes' | 'brushStrokes'>) {
  const copyStroke = (s: WorkshopStroke) => ({ ...s, pts: s.pts.map((p) => ({ x: p.x, y: p.y })) })
  return {
    settings: { ...snapshotSettings(item), output: { ...normalizeOutputSettings(item.settings?.output) } },
    mosaicStrokes: (item.mosaicStrokes ?? []).map(copyStroke),
    brushStrokes: (item.brushStrokes ?? []).map(copyStroke),
  }
}

export type WorkshopEdits = ReturnType<typeof createWorkshopEdits>

/** Clamped field values of the text setters. */
export const textFieldValue = {
  size: (v: unknown) => clampNumber(v, 2, 12, 4),
  opacity: (v: unknown) => clampNumber(v, 0.2, 1, 0.82),
  dragCoord: (v: unknown) => clampNumber(v, 0, 1, 0.5),
}
