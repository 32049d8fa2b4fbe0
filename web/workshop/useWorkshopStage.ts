// The immersive stage: its size, the cached layers it draws from, pointer
// input for the crop frame and the strokes, rotation, flips, compare and
// "恢复原图".
import { computed, nextTick, reactive, ref, shallowRef, watch } from 'vue'
import {
  cropDragChanged,
  cropHandleZone,
  cropHitTest,
  dragCropRect,
  fitStageSize,
  flipCropRect,
  nextRotation,
  rotateCropRect,
  startCropDrag,
  STAGE_CURSORS,
  type CropDrag,
  type Point,
} from './crop'
import {
  aspectPresetOf,
  brushOf,
  cropRectOf,
  defaultItemSettings,
  ensureItemSettings,
  fitModeOf,
  fullCropRect,
  hasCrop,
  hasOrientation,
  markItemChanged,
  mosaicStrengthOf,
  orientationOf,
  outputOf,
  type CropRect,
  type WorkshopItem,
  type WorkshopStroke,
} from './model'
import { outputSizeOf, orientedSizeOf } from './output'
import {
  context2d,
  createCanvas,
  drawBrushStrokes,
  drawContent,
  drawStrokeMask,
  maskedPixelate,
  mosaicBlockSize,
  loadImage,
  orientImage,
  orientedDrawableSize,
  pixelate,
  type Drawable,
} from './render'
import { decodeBitmap } from './decode'
import { createStageCopies, hostStageCopyOf } from './stageCopies'
import { drawItemTexts } from './textLayout'
import type { Workshop } from './useWorkshop'

export function stageCacheKey(item: WorkshopItem, w: number, h: number, cropEditing: boolean): string {
  const o = orientationOf(item)
  const r = cropRectOf(item)
  return [
    item.id,
    w,
    h,
    o.rotate,
    o.flipX ? 1 : 0,
    o.flipY ? 1 : 0,
    aspectPresetOf(item.settings?.crop).value,
    fitModeOf(item.settings?.cropMode),
    cropEditing ? 'editing' : [r.x, r.y, r.w, r.h].map((v) => v.toFixed(4)).join('|'),
    mosaicStrengthOf(item),
  ].join('|')
}

interface StageOptions {
  /** The text box being edited, which the canvas leaves out. */
  editingTextId: () => string | null
  confirm: (o: { tone: string; title: string; message: string; detail?: string; confirmText: string; cancelText: string }) => Promise<boolean>
  toast: (text: string) => void
  scheduleSceneSave: () => void
  /** The collage's layout aspect (width / height) while the collage tool is on. */
  collageAspect?: () => number
}

export function useWorkshopStage(ws: Workshop, opts: StageOptions) {
  const hostEl = shallowRef<HTMLElement | null>(null)
  const canvasEl = shallowRef<HTMLCanvasElement | null>(null)
  const size = reactive({ width: 0, height: 0 })
  const cropCursor = ref('')
  const comparing = ref(false)
  const mosaicBrushSize = ref(14)
  let image: Drawable | null = null
  let base: { key: string; canvas: HTMLCanvasElement } | null = null
  let pix: { key: string; canvas: HTMLCanvasElement } | null = null
  let maskCanvas: HTMLCanvasElement | null = null
  let maskedCanvas: HTMLCanvasElement | null = null
  let op: { kind: 'stroke'; stroke: WorkshopStroke; list: 'mosaicStrokes' | 'brushStrokes' } | { kind: 'crop'; drag: CropDrag } | null = null
  let observer: ResizeObserver | null = null
  let loadToken = 0

  const item = () => ws.list.activeItem.value
  const cropEditing = computed(() => ws.tool.value === 'crop' && ws.isImmersive.value)

  function dropCaches() {
    base = null
    pix = null
  }

  // the host's stage copies: the shown item's and its neighbours' are fetched ahead
  const stageCopies = createStageCopies()
  function fetchNeighbours(it: WorkshopItem) {
    const set = ws.list.workingSet.value
    const at = set.indexOf(it)
    if (at >= 0) stageCopies.prefetch([set[at + 1], set[at - 1]])
  }

  // ── loading the active item's source ──
  function loadActiveImage() {
    const it = item()
    releaseImage()
    ws.stageImage.value = null
    dropCaches()
    if (!it || !ws.isImmersive.value) return
    const token = ++loadToken
    // The host's stage copy is fetched and decoded off the page like a Blob of our own.
    const hostCopy = hostStageCopyOf(it)
    const source = it.displayBlob ?? (hostCopy ? null : it.blob)
    const done = (img: Drawable) => {
      if (token !== loadToken) {
        if (img instanceof ImageBitmap) img.close()
        return
      }
      image = img
      ws.stageImage.value = { id: it.id, img }
      if (size.width > 0) resizeStageCanvas()
      else fitStage()
    }
    const failed = () => {
      if (token === loadToken) opts.toast('图片加载失败')
    }
    if (source) decodeBitmap(source).then(done, failed)
    else if (hostCopy) {
      stageCopies
        .get(hostCopy)
        .then(decodeBitmap)
        .catch(() => loadImage(hostCopy))
        .then(done, failed)
      fetchNeighbours(it)
    }
    else loadImage(it.displayUrl || it.url).then(done, failed)
  }

  function releaseImage() {
    if (image instanceof ImageBitmap) image.close()
    image = null
  }

  // ── geometry ──
  function aspectOf(it: WorkshopItem): number {
    if (ws.tool.value === 'collage' && opts.collageAspect) return opts.collageAspect()
    if (ws.tool.value === 'crop') {
      const o = orientedSizeOf(it)
      return o.width / o.height
    }
    const s = outputSizeOf(it)
    return s.width / s.height
  }

  function fitStage() {
    const host = hostEl.value
    const it = item()
    if (!host || !it || !ws.isImmersive.value) return
    const next = fitStageSize(host.clientWidth, host.clientHeight, aspectOf(it))
    if (ws.drawerAnimating.value) return // refitted when the drawer has moved
    void nextTick(() => {
      size.width = next.width
      size.height = next.height
      resizeStageCanvas()
    })
  }

  function resizeStageCanvas() {
    const canvas = canvasEl.value
    if (!canvas) return
    if (canvas.width !== size.width || canvas.height !== size.height) {
      canvas.width = size.width
      canvas.height = size.height
    }
    dropCaches()
    redrawStage()
  }

  function watchHost() {
    unwatchHost()
    if (!hostEl.value || typeof ResizeObserver !== 'function') return
    observer = new ResizeObserver(() => fitStage())
    observer.observe(hostEl.value)
  }
  function unwatchHost() {
    observer?.disconnect()
    observer = null
  }

  // ── drawing ──
  function buildBase(it: WorkshopItem, w: number, h: number): HTMLCanvasElement {
    const src = image!
    const o = orientationOf(it)
    const os = orientedDrawableSize(src, o)
    const canvas = createCanvas(w, h)
    const ctx = context2d(canvas)
    if (cropEditing.value) {
      const s = Math.min(1, Math.max(0.05, Math.max(w / os.width, h / os.height)))
      const oriented = orientImage(src, o, s)
      ctx.imageSmoothingEnabled = true
      ctx.imageSmoothingQuality = 'high'
      ctx.drawImage(oriented, 0, 0, w, h)
    } else {
      const s = Math.min(1, Math.max(0.05, Math.max(w / os.width, h / os.height) * 1.15))
      drawContent(ctx, w, h, orientImage(src, o, s), it)
    }
    return canvas
  }

  function redrawStage() {
    const canvas = canvasEl.value
    const it = item()
    if (!canvas) return
    const ctx = canvas.getContext('2d')
    if (!ctx) return
    const w = canvas.width
    const h = canvas.height
    ctx.clearRect(0, 0, w, h)
    if (!image || !it || w === 0 || h === 0 || ws.stageImage.value?.id !== it.id) return
    const key = stageCacheKey(it, w, h, cropEditing.value)
    try {
      if (!base || base.key !== key) {
        base = { key, canvas: buildBase(it, w, h) }
        pix = null
      }
      ctx.drawImage(base.canvas, 0, 0)
      if (it.mosaicStrokes.length > 0) {
        const strength = mosaicStrengthOf(it)
        const pkey = key + '|' + strength
        if (!pix || pix.key !== pkey) pix = { key: pkey, canvas: pixelate(base.canvas, w, h, mosaicBlockSize(w, h, strength)) }
        if (!maskCanvas || maskCanvas.width !== w || maskCanvas.height !== h) maskCanvas = createCanvas(w, h)
        drawStrokeMask(context2d(maskCanvas), it.mosaicStrokes, w, h)
        maskedCanvas = maskedPixelate(pix.canvas, maskCanvas, w, h, maskedCanvas ?? undefined)
        ctx.drawImage(maskedCanvas, 0, 0)
      }
      if (it.brushStrokes.length > 0) drawBrushStrokes(ctx, it.brushStrokes, w, h)
      drawItemTexts(ctx, it, w, h, opts.editingTextId())
      canvas.dataset.drawnId = it.id
    } catch (e) {
      console.error('[PhotoWorkshop] 绘制舞台失败', e)
      opts.toast(e instanceof Error ? e.message : String(e))
    }
  }

  // ── pointer input ──
  function pointOf(e: PointerEvent): Point {
    const r = canvasEl.value!.getBoundingClientRect()
    const x = r.width > 0 ? (e.clientX - r.left) / r.width : 0
    const y = r.height > 0 ? (e.clientY - r.top) / r.height : 0
    return { x: Math.min(1, Math.max(0, x)), y: Math.min(1, Math.max(0, y)) }
  }

  function tolerance() {
    const c = canvasEl.value!
    return cropHandleZone(c.clientWidth, c.clientHeight)
  }

  function onPointerDown(e: PointerEvent) {
    const canvas = canvasEl.value
    const it = item()
    if (ws.busy.value || !canvas || !it || e.button !== 0) return
    const t = ws.tool.value
    if (t !== 'mosaic' && t !== 'brush' && t !== 'crop') return
    e.preventDefault()
    try {
      canvas.setPointerCapture(e.pointerId)
    } catch {
      // capture is best effort
    }
    const p = pointOf(e)
    if (t === 'crop') {
      op = { kind: 'crop', drag: startCropDrag(p, cropRectOf(it), tolerance()) }
      return
    }
    const list = t === 'mosaic' ? 'mosaicStrokes' : 'brushStrokes'
    const brush = brushOf(it)
    const stroke: WorkshopStroke =
      t === 'mosaic'
        ? { w: mosaicBrushSize.value / Math.max(1, canvas.width), pts: [p] }
        : { w: brush.size / 100, color: brush.color, opacity: brush.opacity, pts: [p] }
    const previous = it[list]
    it[list] = [...previous, stroke]
    const target = it
    ws.undo.pushUndo(t === 'mosaic' ? '上一笔打码' : '上一笔画笔', () => {
      target[list] = previous
      markItemChanged(target)
      redrawStage()
    })
    op = { kind: 'stroke', stroke: it[list][it[list].length - 1], list }
    redrawStage()
  }

  function onPointerMove(e: PointerEvent) {
    const it = item()
    if (!canvasEl.value || !it) return
    const p = pointOf(e)
    if (!op) {
      cropCursor.value = ws.tool.value === 'crop' ? STAGE_CURSORS[cropHitTest(p, cropRectOf(it), tolerance())] : ''
      return
    }
    if (op.kind === 'stroke') {
      op.stroke.pts.push(p)
      redrawStage()
      return
    }
    const next = dragCropRect(op.drag, p, cropRectOf(it), { width: canvasEl.value.clientWidth, height: canvasEl.value.clientHeight })
    if (next) ensureItemSettings(it).cropRect = next
  }

  function endOperation(e?: PointerEvent) {
    const it = item()
    if (op?.kind === 'crop' && it) finishCropDrag(it, op.drag)
    const had = op !== null
    op = null
    if (e && canvasEl.value) {
      try {
        canvasEl.value.releasePointerCapture(e.pointerId)
      } catch {
        // already released
      }
    }
    if (had) opts.scheduleSceneSave()
  }

  function finishCropDrag(it: WorkshopItem, drag: CropDrag) {
    const final = cropRectOf(it)
    if (!cropDragChanged(drag, final)) return
    markItemChanged(it)
    ws.previews.refreshPreviews([it])
    const start = drag.start
    ws.undo.pushUndo('裁剪', () => {
      ensureItemSettings(it).cropRect = { ...start }
      markItemChanged(it)
      ws.previews.refreshPreviews([it])
    })
  }

  function dropOperation() {
    op = null
  }

  // ── crop tool actions ──
  function rotateItem(a: 90 | -90) {
    const it = item()
    if (!it || ws.busy.value) return
    ws.edits.mutateSettings({
      label: a === 90 ? '向右旋转' : '向左旋转',
      key: 'transform.rotate',
      coalesce: 0,
      mutate: (s) => {
        s.rotate = nextRotation(orientationOf(it).rotate, a, !!s.flipX, !!s.flipY)
        s.cropRect = rotateCropRect(cropRectOf(it), a)
      },
    })
    dropCaches()
    fitStage()
  }

  function flipItem(axis: 'x' | 'y') {
    const it = item()
    if (!it || ws.busy.value) return
    ws.edits.mutateSettings({
      label: axis === 'x' ? '水平翻转' : '垂直翻转',
      key: `transform.flip.${axis}`,
      coalesce: 0,
      mutate: (s) => {
        if (axis === 'x') s.flipX = !s.flipX
        else s.flipY = !s.flipY
        s.cropRect = flipCropRect(cropRectOf(it), axis)
      },
    })
    dropCaches()
    redrawStage()
  }

  function resetCrop() {
    const it = item()
    if (!it || ws.busy.value || !(hasCrop(it) || hasOrientation(it))) return
    ws.edits.mutateSettings({
      label: '重置裁剪',
      key: 'crop.reset',
      coalesce: 0,
      mutate: (s) => {
        s.crop = 'original'
        s.cropMode = 'pad'
        s.cropRect = fullCropRect()
        s.rotate = 0
        s.flipX = false
        s.flipY = false
      },
    })
    cropCursor.value = ''
    dropCaches()
    fitStage()
  }

  function finishCrop() {
    cropCursor.value = ''
    ws.tool.value = null
  }

  // ── strokes ──
  function undoLastStroke(list: 'mosaicStrokes' | 'brushStrokes') {
    const it = item()
    if (!it || it[list].length === 0 || ws.busy.value) return
    it[list] = it[list].slice(0, -1)
    markItemChanged(it)
    redrawStage()
  }

  function clearStrokes(list: 'mosaicStrokes' | 'brushStrokes') {
    const it = item()
    if (!it || it[list].length === 0 || ws.busy.value) return
    const previous = it[list]
    const id = it.id
    ws.undo.pushUndo(list === 'mosaicStrokes' ? '清空打码' : '清空画笔', () => {
      const target = ws.list.items.value.find((i) => i.id === id)
      if (!target) return
      target[list] = previous
      markItemChanged(target)
      if (ws.list.activeId.value === id) redrawStage()
    })
    it[list] = []
    markItemChanged(it)
    redrawStage()
  }

  // ── "恢复原图" ──
  async function confirmResetItem() {
    const it = item()
    if (!it || ws.busy.value) return
    const ok = await opts.confirm({
      tone: 'danger',
      title: '恢复原图',
      message: `将清空「${it.name}」上的打码 / 画笔，并把文字框与构图恢复为默认。`,
      detail: '只复位这一张；输出格式 / 质量 / 长边 / 元数据会保留。此操作不可撤销，也不会改动相册里的原图。',
      confirmText: '恢复原图',
      cancelText: '取消',
    })
    if (ok) resetItemEdits(it)
  }

  const resetListeners: Array<() => void> = []
  function resetItemEdits(it: WorkshopItem) {
    const output = outputOf(it)
    it.mosaicStrokes = []
    it.brushStrokes = []
    it.settings = { ...defaultItemSettings(), output }
    it.processed = false
    it.stashed = false
    it.exported = false
    it.stashHinted = false
    ws.previews.setPreview(it, '')
    ws.undo.clearUndo()
    op = null
    if (it.id === ws.list.activeId.value) {
      resetListeners.forEach((f) => f())
      dropCaches()
      fitStage()
    }
    opts.toast('已恢复原图：打码、画笔、文字框与构图都已清空；输出设置保留')
  }

  // ── compare ──
  function startCompare() {
    comparing.value = true
  }
  function endCompare() {
    comparing.value = false
  }

  // ── wiring ──
  function resetStage() {
    unwatchHost()
    op = null
    dropCaches()
    releaseImage()
    loadToken++
    ws.stageImage.value = null
    size.width = 0
    size.height = 0
    comparing.value = false
    cropCursor.value = ''
  }

  ws.hooks.redrawHooks.push(() => redrawStage())
  ws.hooks.refitHooks.push(() => {
    if (!ws.isImmersive.value) return
    watchHost()
    if (!image || ws.stageImage.value?.id !== ws.list.activeId.value) loadActiveImage()
    fitStage()
  })
  ws.hooks.stageResetHooks.push(resetStage)
  ws.hooks.leaveHooks.push(() => {
    op = null
    comparing.value = false
  })
  ws.hooks.selectHooks.push(() => {
    cropCursor.value = ''
    op = null
    comparing.value = false
    loadActiveImage()
    void nextTick(() => {
      watchHost()
      fitStage()
    })
  })
  ws.hooks.resetCropHooks.push(resetCrop)

  // A change of tool, preset, fit or cap refits; a change of the crop or of the item's strokes redraws.
  watch(
    () => {
      const it = item()
      return [ws.tool.value, it?.settings?.crop, it?.settings?.cropMode, it ? outputOf(it).longEdge : 0, it?.settings?.rotate, opts.collageAspect?.()]
    },
    () => {
      if (!ws.isImmersive.value) return
      if (ws.tool.value !== 'crop') cropCursor.value = ''
      dropCaches()
      void nextTick(fitStage)
    },
    { deep: true },
  )
  watch(
    () => {
      const it = item()
      if (!it) return ''
      const r = cropRectOf(it)
      return [r.x, r.y, r.w, r.h, it.settings?.flipX, it.settings?.flipY, mosaicStrengthOf(it), it.mosaicStrokes.length, it.brushStrokes.length, JSON.stringify(it.settings?.texts ?? [])].join('|')
    },
    () => {
      if (!ws.isImmersive.value) return
      if (!cropEditing.value) base = base && base.key === stageCacheKey(item()!, size.width, size.height, false) ? base : null
      redrawStage()
    },
  )

  const cropFrameStyle = computed(() => {
    const it = item()
    if (!it) return {}
    const r: CropRect = cropRectOf(it)
    return { left: `${r.x * 100}%`, top: `${r.y * 100}%`, width: `${r.w * 100}%`, height: `${r.h * 100}%` }
  })

  return {
    hostEl,
    canvasEl,
    isDrawing: () => op?.kind === 'stroke',
    size,
    cropCursor,
    comparing,
    mosaicBrushSize,
    cropEditing,
    cropFrameStyle,
    fitStage,
    resizeStageCanvas,
    redrawStage,
    onPointerDown,
    onPointerMove,
    endOperation,
    dropOperation,
    rotateItem,
    flipItem,
    resetCrop,
    finishCrop,
    undoLastStroke,
    clearStrokes,
    confirmResetItem,
    resetItemEdits,
    resetListeners,
    startCompare,
    endCompare,
    watchHost,
    unwatchHost,
  }
}

export type WorkshopStage = ReturnType<typeof useWorkshopStage>
