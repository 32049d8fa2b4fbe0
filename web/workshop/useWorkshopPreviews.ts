// Edited previews on tiles and the filmstrip, the decoded source of an item,
// and the live size estimate beside the quality slider.
import { ref, type Ref } from 'vue'
import { hasPixelEdits, outputOf, cropRectOf, orientationOf, textsOf, hasTexts, mosaicStrengthOf, fitModeOf, type WorkshopItem } from './model'
import { needsRedraw, outputFormatOf, outputSizeOf, formatWorkshopSize } from './output'
import { loadImage, renderForExport, type Drawable, type EncodeFn } from './render'

export interface SizeEstimate {
  bytes: number
  exact: boolean
  raw: boolean
  itemId: string
}

const PREVIEW_DELAY_MS = 500
const ESTIMATE_DELAY_MS = 90

export function estimateKeyOf(item: WorkshopItem | null): string {
  if (!item || !item.url) return ''
  const out = outputOf(item)
  if (out.format === 'png') return ''
  const size = outputSizeOf(item)
  const r = cropRectOf(item)
  const o = orientationOf(item)
  return [
    item.id,
    item.url.length,
    item.rawSize ?? item.size,
    needsRedraw(item) ? 'redraw' : 'raw',
    out.format,
    out.quality,
    out.longEdge,
    size.width,
    size.height,
    fitModeOf(item.settings?.cropMode),
    r.x.toFixed(4),
    r.y.toFixed(4),
    r.w.toFixed(4),
    r.h.toFixed(4),
    o.rotate,
    o.flipX ? 1 : 0,
    o.flipY ? 1 : 0,
    item.mosaicStrokes?.length ?? 0,
    item.brushStrokes?.length ?? 0,
    mosaicStrengthOf(item),
    hasTexts(item) ? 1 : 0,
    textsOf(item).length,
  ].join('|')
}

export function estimateText(e: SizeEstimate | null): string {
  if (!e) return ''
  if (e.raw) return '原图 ' + formatWorkshopSize(e.bytes)
  return (e.exact ? '' : '≈ ') + formatWorkshopSize(e.bytes)
}

export function estimateTitle(e: SizeEstimate | null): string {
  if (!e) return ''
  return e.raw
    ? '格式为原始且这张图没有像素改动：导出时直接写出原文件，质量滑杆不改变体积'
    : '按当前裁切 / 比例 / 长边 / 格式 / 质量实时估算；实际文件大小会随画面细节略有出入'
}

export function useWorkshopPreviews(opts: {
  encode: EncodeFn
  /** The stage's loaded image of the active item, when it has loaded. */
  stageImage: () => { id: string; img: Drawable } | null
}) {
  // ── decoded sources: one cached load at a time ──
  let cached: { id: string; url: string; load: Promise<Drawable | null> } | null = null

  function sourceImageOf(item: WorkshopItem): Promise<Drawable | null> {
    const stage = opts.stageImage()
    if (stage && stage.id === item.id) return Promise.resolve(stage.img)
    const url = item.displayUrl || item.url
    if (cached && cached.id === item.id && cached.url === url) return cached.load
    const load = loadImage(url).then(
      (img) => img as Drawable,
      () => null,
    )
    cached = { id: item.id, url, load }
    return load
  }

  function dropSourceCache() {
    cached = null
  }

  // ── previews ──
  function setPreview(item: WorkshopItem, url: string) {
    if (item.previewUrl && item.previewUrl.startsWith('blob:')) URL.revokeObjectURL(item.previewUrl)
    item.previewUrl = url
  }

  async function makeStashPreview(item: WorkshopItem): Promise<string> {
    if (!item.url) return ''
    let img: HTMLImageElement
    try {
      img = await loadImage(item.displayUrl || item.url)
    } catch {
      // the picture cannot be loaded: the tile keeps its thumbnail
      return ''
    }
    try {
      const canvas = renderForExport(img, item, {
        format: { value: 'jpeg', label: 'JPG', ext: 'jpg', mime: 'image/jpeg', original: false, converted: false },
        maxEdge: 720,
      })
      const blob = await opts.encode(canvas, 'image/jpeg', 0.75)
      return blob ? URL.createObjectURL(blob) : ''
    } catch (e) {
      console.warn('生成暂存预览失败', e)
      return ''
    }
  }

  async function rebuildPreviews(items: WorkshopItem[]): Promise<void> {
    for (const item of items) {
      const url = await makeStashPreview(item)
      if (url) setPreview(item, url)
    }
  }

  let previewTimer: ReturnType<typeof setTimeout> | null = null
  let previewSet: WorkshopItem[] = []

  function refreshPreviews(items: WorkshopItem[]): void {
    const withPreview = items.filter((i) => i && i.previewUrl)
    if (withPreview.length === 0) return
    previewSet = withPreview
    if (previewTimer) clearTimeout(previewTimer)
    previewTimer = setTimeout(() => {
      previewTimer = null
      const set = previewSet
      previewSet = []
      for (const item of set) if (!hasPixelEdits(item)) setPreview(item, '')
      void rebuildPreviews(set.filter((i) => hasPixelEdits(i)))
    }, PREVIEW_DELAY_MS)
  }

  function cancelPreviewTimer() {
    if (previewTimer) clearTimeout(previewTimer)
    previewTimer = null
    previewSet = []
  }

  // ── estimate ──
  const estimate: Ref<SizeEstimate | null> = ref(null)
  let estimateKey = ''
  let estimateTimer: ReturnType<typeof setTimeout> | null = null
  let generation = 0

  function updateEstimate(key: string, item: WorkshopItem | null): void {
    if (key === estimateKey) return
    estimateKey = key
    if (estimateTimer) clearTimeout(estimateTimer)
    estimateTimer = null
    generation += 1
    if (!key || !item) {
      estimate.value = null
      return
    }
    estimateTimer = setTimeout(() => {
      estimateTimer = null
      void runEstimate(item, key)
    }, ESTIMATE_DELAY_MS)
  }

  async function runEstimate(item: WorkshopItem, key: string): Promise<void> {
    const gen = ++generation
    const current = () => gen === generation && key === estimateKey
    try {
      const desc = outputFormatOf(item)
      if (desc.value === 'original' && !needsRedraw(item)) {
        const bytes = item.rawSize || item.size || 0
        estimate.value = bytes > 0 ? { bytes, exact: true, raw: true, itemId: item.id } : null
        return
      }
      const img = await sourceImageOf(item)
      if (!current()) return
      if (!img) throw new Error('图片加载失败')
      const canvas = renderForExport(img, item, { format: desc, maxEdge: 720 })
      const blob = await opts.encode(canvas, desc.mime, outputOf(item).quality)
      if (!current()) return
      if (!blob) throw new Error('Canvas 编码失败')
      const full = outputSizeOf(item)
      const fullPixels = full.width * full.height
      const rendered = canvas.width * canvas.height
      estimate.value =
        fullPixels > rendered
          ? { bytes: Math.round((blob.size * fullPixels) / rendered), exact: false, raw: false, itemId: item.id }
          : { bytes: blob.size, exact: true, raw: false, itemId: item.id }
    } catch {
      // no estimate is shown rather than a wrong one
      if (current()) estimate.value = null
    }
  }

  function dispose() {
    cancelPreviewTimer()
    if (estimateTimer) clearTimeout(estimateTimer)
    estimateTimer = null
    generation += 1
    cached = null
  }

  return {
    sourceImageOf,
    dropSourceCache,
    setPreview,
    makeStashPreview,
    rebuildPreviews,
    refreshPreviews,
    cancelPreviewTimer,
    estimate,
    updateEstimate,
    dispose,
  }
}

export type WorkshopPreviews = ReturnType<typeof useWorkshopPreviews>
