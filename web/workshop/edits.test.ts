import { describe, expect, it, vi } from 'vitest'
import { createWorkshopEdits, type WorkshopEditContext } from './edits'
import {
  ensureItemSettings,
  hasOutputChanges,
  markItemChanged,
  textsOf,
  type WorkshopItem,
} from './model'
import { workshopUndo } from './undo'
import { makeItem } from './testing/workshopTestItems'

function setup(items: WorkshopItem[], opts: { immersive?: boolean; drawerOpen?: boolean; active?: WorkshopItem } = {}) {
  let t = 1000
  const toasts: string[] = []
  const ticks: Array<() => void> = []
  const undo = workshopUndo({ now: () => t, nextTick: (fn) => ticks.push(fn) })
  const ctx: WorkshopEditContext = {
    items: () => items,
    activeItem: () => opts.active ?? items[0] ?? null,
    isImmersive: () => opts.immersive ?? false,
    workingSet: () => items,
    batchCrop: () => false,
    collageActive: () => false,
    busy: () => false,
    drawerOpen: () => opts.drawerOpen ?? false,
    undo,
    toast: (s) => toasts.push(s),
    refreshPreviews: vi.fn(),
    rebuildPreviews: vi.fn(),
  }
  const edits = createWorkshopEdits(ctx)
  const flushTicks = () => ticks.splice(0).forEach((f) => f())
  return { edits, undo, toasts, advance: (ms: number) => (t += ms), flushTicks, ctx }
}

const strength = (value: number) => ({
  label: '打码强度',
  key: 'mosaic.strength',
  read: (i: WorkshopItem) => i.settings.mosaicStrength,
  write: (s: any, v: number) => (s.mosaicStrength = v),
  value,
})

describe('undo history', () => {
  it.each([
    // gaps between the three changes, entries left, value after one undo
    { gaps: [100, 600], entries: 1, restored: 1 },
    { gaps: [699, 699], entries: 1, restored: 1 }, // each within the window of the previous one
    { gaps: [100, 700], entries: 2, restored: 1.5 },
    { gaps: [800, 800], entries: 3, restored: 1.5 },
  ])('slider changes with gaps $gaps leave $entries entries', ({ gaps, entries, restored }) => {
    const item = makeItem({ selected: true })
    const { edits, undo, advance, flushTicks } = setup([item])
    edits.applyScopedSetting(strength(1.2))
    advance(gaps[0])
    edits.applyScopedSetting(strength(1.5))
    advance(gaps[1])
    edits.applyScopedSetting(strength(2))
    expect(undo.size()).toBe(entries)
    edits.undoLast()
    flushTicks()
    expect(item.settings.mosaicStrength).toBe(restored)
  })

  it('three moves within the window undo to the value before the first', () => {
    const item = makeItem({ selected: true })
    const { edits, undo, advance, toasts } = setup([item])
    for (const v of [1.2, 1.6, 2.4]) {
      edits.applyScopedSetting(strength(v))
      advance(300)
    }
    expect(undo.size()).toBe(1)
    edits.undoLast()
    expect(item.settings.mosaicStrength).toBe(1)
    expect(toasts.at(-1)).toBe('已撤销：打码强度')
  })

  it('keeps 60 entries: the 61st drops the first', () => {
    const undo = workshopUndo()
    const applied: string[] = []
    for (let i = 1; i <= 61; i++) undo.pushUndo(`e${i}`, () => applied.push(`e${i}`))
    expect(undo.size()).toBe(60)
    expect(undo.labels()[0]).toBe('e2')
  })

  it('pushes nothing while suspended, until the next tick', () => {
    const ticks: Array<() => void> = []
    const undo = workshopUndo({ nextTick: (f) => ticks.push(f) })
    undo.runWithoutUndo(() => undo.pushUndo('x', () => {}))
    undo.pushUndo('y', () => {})
    expect(undo.size()).toBe(0)
    ticks.forEach((f) => f())
    undo.pushUndo('z', () => {})
    expect(undo.labels()).toEqual(['z'])
  })

  it('undoing an entry does not record the restore as a new change', () => {
    const item = makeItem({ selected: true })
    const { edits, undo, advance, flushTicks } = setup([item])
    edits.applyScopedSetting(strength(2))
    advance(1000)
    edits.mutateSettings({ label: '向右旋转', key: 'transform.rotate', coalesce: 0, mutate: (s) => (s.rotate = 90) })
    edits.undoLast()
    flushTicks()
    expect(item.settings.rotate).toBe(0)
    expect(undo.labels()).toEqual(['打码强度'])
  })

  it.each([
    { immersive: false, drawerOpen: false, toast: undefined },
    { immersive: true, drawerOpen: false, toast: '没有可撤销的操作' },
    { immersive: false, drawerOpen: true, toast: '没有可撤销的操作' },
  ])('empty history (immersive $immersive, drawer $drawerOpen) toasts $toast', ({ immersive, drawerOpen, toast }) => {
    const { edits, toasts } = setup([makeItem()], { immersive, drawerOpen })
    edits.undoLast()
    expect(toasts.at(-1)).toBe(toast)
  })
})

describe('scoped setters', () => {
  it('setting a preset every target already has adds no entry', () => {
    const items = [makeItem({ selected: true }), makeItem({ selected: true })]
    const { edits, undo } = setup(items)
    const preset = (value: string) => ({
      label: '输出比例',
      key: 'crop',
      read: (i: WorkshopItem) => i.settings.crop,
      write: (s: any, v: string) => (s.crop = v),
      value,
      batch: true,
    })
    expect(edits.applyScopedSetting(preset('original'))).toBe(false)
    expect(undo.size()).toBe(0)
    expect(edits.applyScopedSetting(preset('1:1'))).toBe(true)
    expect(items.map((i) => i.settings.crop)).toEqual(['1:1', '1:1'])
  })

  it('mutateSettings undo restores settings but keeps the output chosen since', () => {
    const item = makeItem({ selected: true })
    const { edits } = setup([item])
    edits.mutateSettings({ label: '添加文字', key: 'text.add', coalesce: 0, mutate: (s) => s.texts.push({ id: 't1', text: 'hi', color: '#FFFFFF', position: 'mc', size: 4, opacity: 0.82, x: 0.5, y: 0.5 }) })
    edits.setOutputField('format', 'png')
    edits.undoLast()
    expect(item.settings.texts).toEqual([])
    expect(item.settings.output.format).toBe('png')
  })

  it('updateText changes the text on every item of the scope and coalesces per box', () => {
    const a = makeItem({ selected: true })
    const b = makeItem({ selected: true })
    for (const it of [a, b]) it.settings.texts = [{ id: 'x', text: 'A', color: '#FFFFFF', position: 'br', size: 4, opacity: 0.8, x: null, y: null }]
    b.settings.texts[0].id = 'other' // matched by index instead
    const { edits, undo, advance } = setup([a, b], { active: a })
    edits.updateText('x', { size: 6 }, { label: '文字字号', key: 'text.size' })
    advance(200)
    edits.updateText('x', { size: 8 }, { label: '文字字号', key: 'text.size' })
    expect([a, b].map((i) => i.settings.texts[0].size)).toEqual([8, 8])
    expect(undo.size()).toBe(1)
    edits.undoLast()
    expect([a, b].map((i) => i.settings.texts[0].size)).toEqual([4, 4])
  })

  it('setOutputField leaves items that already have the value, and has no undo', () => {
    const a = makeItem({ selected: true })
    const b = makeItem({ selected: true })
    b.settings.output.quality = 0.5
    const { edits, undo } = setup([a, b])
    edits.setOutputField('quality', 5 as any)
    expect([a, b].map((i) => i.settings.output.quality)).toEqual([1, 1])
    edits.setOutputField('format', 'tiff' as any)
    expect(a.settings.output.format).toBe('original')
    expect(undo.size()).toBe(0)
  })

  it('format back to original with default output clears the stash and the preview', () => {
    const item = makeItem({ selected: true })
    const { edits } = setup([item])
    edits.setOutputField('format', 'webp')
    edits.stashEdits()
    item.previewUrl = 'data:image/jpeg;base64,AA'
    expect(item.stashed).toBe(true)
    edits.setOutputField('format', 'original')
    expect(item).toMatchObject({ stashed: false, processed: false, previewUrl: '' })
  })
})

describe('stashEdits', () => {
  it('three selected, one unchanged: reports two and notes the third', () => {
    const items = [makeItem({ selected: true }), makeItem({ selected: true }), makeItem({ selected: true })]
    items[0].mosaicStrokes = [{ w: 0.02, pts: [{ x: 0.5, y: 0.5 }] }]
    items[1].settings.output.format = 'jpeg'
    const { edits, toasts, ctx } = setup(items)
    edits.stashEdits()
    expect(toasts.at(-1)).toBe(
      '已暂存 1 张编辑（缩略图已更新），并保存 1 张输出设置（另有 1 张本来就没有改动，不需要保存）：相册与本地原图都没动，点「导出图片」才会真正保存',
    )
    expect(items.map((i) => i.stashed)).toEqual([true, true, false])
    expect(ctx.rebuildPreviews).toHaveBeenCalledWith([items[0]])
  })

  it.each([
    { immersive: false, toast: '先在网格里勾选照片，再保存编辑' },
    { immersive: true, toast: '当前没有需要保存的改动：调好输出设置或做像素编辑后再保存' },
  ])('nothing to stash (immersive $immersive)', ({ immersive, toast }) => {
    const { edits, toasts } = setup([makeItem()], { immersive })
    edits.stashEdits()
    expect(toasts.at(-1)).toBe(toast)
  })
})

describe('model readers and writers', () => {
  it('quality within 0.000001 of the default is no output change', () => {
    const item = makeItem()
    item.settings.output.quality = 0.8 + 5e-7
    expect(hasOutputChanges(item)).toBe(false)
    item.settings.output.quality = 0.81
    expect(hasOutputChanges(item)).toBe(true)
  })

  it('a legacy watermark reads as one text and the first write converts it', () => {
    const item = makeItem()
    const s: any = { watermark: { text: '© me', color: '#111114' } }
    item.settings = s
    expect(textsOf(item)).toMatchObject([{ id: 'text_legacy', text: '© me', color: '#111114', position: 'br', size: 4 }])
    ensureItemSettings(item)
    expect(item.settings.watermark).toBeUndefined()
    expect(item.settings.texts).toHaveLength(1)
    expect(item.settings.output).toEqual({ format: 'original', quality: 0.8, longEdge: 0, stripMetadata: false })
    item.settings = { watermark: { text: '  ' } } as any
    expect(textsOf(item)).toEqual([])
  })

  it('markItemChanged keeps the flags while changes remain', () => {
    const item = makeItem({ stashed: true, processed: true, previewUrl: 'p' })
    item.settings.flipX = true
    markItemChanged(item)
    expect(item).toMatchObject({ stashed: true, previewUrl: 'p' })
    item.settings.flipX = false
    markItemChanged(item)
    expect(item).toMatchObject({ stashed: false, processed: false, previewUrl: '' })
  })
})

describe('redo', () => {
  it('brings back what undo took away, and a new change forgets it', () => {
    const item = makeItem({ selected: true })
    const { edits, advance, flushTicks, toasts } = setup([item], { immersive: true })
    edits.mutateSettings({ label: '向右旋转', key: 'transform.rotate', coalesce: 0, mutate: (s) => (s.rotate = 90) })
    item.mosaicStrokes = [{ w: 0.02, pts: [{ x: 0.1, y: 0.1 }] }]
    edits.undoLast()
    flushTicks()
    expect(item.settings.rotate).toBe(0)
    edits.redoLast()
    flushTicks()
    expect(item.settings.rotate).toBe(90)
    expect(item.mosaicStrokes).toHaveLength(1)
    expect(toasts.at(-1)).toBe('已重做：向右旋转')
    edits.undoLast() // the redo is undoable again
    flushTicks()
    expect(item.settings.rotate).toBe(0)
    advance(1000)
    edits.applyScopedSetting(strength(2))
    edits.redoLast()
    expect(item.settings.rotate).toBe(0)
    expect(toasts.at(-1)).toBe('没有可重做的操作')
  })
})
