// The one raster pipeline behind the stage, previews, estimates and outputs:
// orient, crop, fit into the frame, then mosaic, pen strokes and texts.
import { canvasRGBA } from 'stackblur-canvas'
import {
  aspectPresetOf,
  clampMosaicStrength,
  cropRectOf,
  fitModeOf,
  mosaicStrengthOf,
  orientationOf,
  outputOf,
  type Orientation,
  type WorkshopItem,
  type WorkshopStroke,
} from './model'
import { needsRedraw, outputFormatOf, outputSizeOf, type OutputFormatDescriptor } from './output'
import { stripMetadataChecked } from './metadata'
import { drawItemTexts } from './textLayout'

export type Drawable = HTMLImageElement | HTMLCanvasElement | ImageBitmap
export type EncodeFn = (canvas: HTMLCanvasElement, mime: string, quality?: number) => Promise<Blob | null>

/** Canvases above this size on a side draw nothing in the web view. */
const MAX_CANVAS_SIDE = 16384
export const CANVAS_LIMIT_TEXT = `图片尺寸超出画布上限（单边最多 ${MAX_CANVAS_SIDE} 像素），无法处理`
const ENCODE_FAILED_TEXT = 'Canvas 导出失败'
const LOAD_FAILED_TEXT = '图片加载失败'
const RAW_READ_FAILED_TEXT = '原始字节读取失败'

export function createCanvas(width: number, height: number): HTMLCanvasElement {
  const w = Math.max(1, Math.round(width))
  const h = Math.max(1, Math.round(height))
  if (w > MAX_CANVAS_SIDE || h > MAX_CANVAS_SIDE) throw new Error(CANVAS_LIMIT_TEXT)
  const canvas = document.createElement('canvas')
  canvas.width = w
  canvas.height = h
  return canvas
}

export function context2d(canvas: HTMLCanvasElement): CanvasRenderingContext2D {
  const ctx = canvas.getContext('2d')
  if (!ctx) throw new Error(CANVAS_LIMIT_TEXT)
  return ctx
}

const sizeOf = (img: Drawable) => ({
  width: Math.max(1, 'naturalWidth' in img && img.naturalWidth ? img.naturalWidth : img.width),
  height: Math.max(1, 'naturalHeight' in img && img.naturalHeight ? img.naturalHeight : img.height),
})

/** The drawable's own size after the item's rotation (a display copy is smaller than the item's source). */
export function orientedDrawableSize(img: Drawable, o: Orientation): { width: number; height: number } {
  const { width, height } = sizeOf(img)
  return o.rotate === 90 || o.rotate === 270 ? { width: height, height: width } : { width, height }
}

/** Fails when the decoded source is larger than any canvas can hold. */
export function checkSourceSize(img: Drawable): void {
  const { width, height } = sizeOf(img)
  if (width > MAX_CANVAS_SIDE || height > MAX_CANVAS_SIDE) throw new Error(CANVAS_LIMIT_TEXT)
}

/** The image scaled by s and oriented: rotation first, then the flips. */
export function orientImage(img: Drawable, o: Orientation, s: number): HTMLCanvasElement {
  checkSourceSize(img)
  const src = sizeOf(img)
  const dw = Math.max(1, Math.round(src.width * s))
  const dh = Math.max(1, Math.round(src.height * s))
  const quarter = o.rotate === 90 || o.rotate === 270
  const canvas = createCanvas(quarter ? dh : dw, quarter ? dw : dh)
  const ctx = context2d(canvas)
  ctx.imageSmoothingEnabled = true
  ctx.imageSmoothingQuality = 'high'
  ctx.translate(canvas.width / 2, canvas.height / 2)
  ctx.scale(o.flipX ? -1 : 1, o.flipY ? -1 : 1)
  ctx.rotate((o.rotate * Math.PI) / 180)
  ctx.drawImage(img, -dw / 2, -dh / 2, dw, dh)
  return canvas
}

/** Blur radius of the "pad" fill for an output of w × h. */
export const padBlurRadius = (w: number, h: number) => Math.max(10, Math.round(Math.min(w, h) * 0.05))

/** Blurs a canvas in place (the web view has no canvas filter). */
function blurCanvas(canvas: HTMLCanvasElement, radius: number): void {
  const r = Math.max(1, Math.min(254, Math.round(radius)))
  canvasRGBA(canvas, 0, 0, canvas.width, canvas.height, r)
}

/**
 * Draws `src` region (sx, sy, sw, sh) blurred by `radius` into (dx, dy, dw, dh)
 * of a w × h surface. The blur runs on a copy reduced so that the radius is
 * about 12 px there; blurred content has no detail that the reduction loses.
 */
function drawBlurredCover(
  ctx: CanvasRenderingContext2D,
  src: HTMLCanvasElement,
  crop: { x: number; y: number; width: number; height: number },
  dest: { x: number; y: number; width: number; height: number },
  w: number,
  h: number,
  radius: number,
): void {
  const k = Math.min(1, 12 / radius)
  const small = createCanvas(w * k, h * k)
  const sctx = context2d(small)
  sctx.imageSmoothingEnabled = true
  sctx.imageSmoothingQuality = 'high'
  const kx = small.width / w
  const ky = small.height / h
  sctx.drawImage(src, crop.x, crop.y, crop.width, crop.height, dest.x * kx, dest.y * ky, dest.width * kx, dest.height * ky)
  blurCanvas(small, radius * k)
  ctx.drawImage(small, 0, 0, w, h)
}

/** Cuts the crop out of the oriented source and fits it into w × h. */
export function drawContent(ctx: CanvasRenderingContext2D, w: number, h: number, oriented: HTMLCanvasElement, item: WorkshopItem): void {
  const rect = cropRectOf(item)
  const sw = oriented.width
  const sh = oriented.height
  const x = rect.x * sw
  const y = rect.y * sh
  const crop = { x, y, width: Math.max(1, Math.min(sw - x, rect.w * sw)), height: Math.max(1, Math.min(sh - y, rect.h * sh)) }
  ctx.imageSmoothingEnabled = true
  ctx.imageSmoothingQuality = 'high'
  const draw = (scale: number) => {
    const dw = crop.width * scale
    const dh = crop.height * scale
    return { x: (w - dw) / 2, y: (h - dh) / 2, width: dw, height: dh }
  }
  const preset = aspectPresetOf(item.settings?.crop)
  if (!preset.frame) {
    ctx.drawImage(oriented, crop.x, crop.y, crop.width, crop.height, 0, 0, w, h)
    return
  }
  const cover = Math.max(w / crop.width, h / crop.height)
  if (fitModeOf(item.settings?.cropMode) === 'fill') {
    const d = draw(cover)
    ctx.drawImage(oriented, crop.x, crop.y, crop.width, crop.height, d.x, d.y, d.width, d.height)
    return
  }
  drawBlurredCover(ctx, oriented, crop, draw(cover * 1.08), w, h, padBlurRadius(w, h))
  const d = draw(Math.min(w / crop.width, h / crop.height))
  ctx.drawImage(oriented, crop.x, crop.y, crop.width, crop.height, d.x, d.y, d.width, d.height)
}

// ── mosaic and strokes ────────────────────────────────────────────────────

export function mosaicBlockSize(w: number, h: number, strength: unknown): number {
  return Math.max(3, Math.round(Math.min(w, h) / (56 / clampMosaicStrength(strength))))
}

export function pixelate(source: Drawable, w: number, h: number, block: number): HTMLCanvasElement {
  const p = Math.max(2, Math.round(block))
  const small = createCanvas(Math.max(1, Math.round(w / p)), Math.max(1, Math.round(h / p)))
  const sctx = context2d(small)
  sctx.imageSmoothingEnabled = true
  sctx.drawImage(source, 0, 0, small.width, small.height)
  const out = createCanvas(w, h)
  const octx = context2d(out)
  octx.imageSmoothingEnabled = false
  octx.drawImage(small, 0, 0, w, h)
  return out
}

function strokePath(ctx: CanvasRenderingContext2D, stroke: WorkshopStroke, w: number, h: number) {
  const pts = stroke.pts
  ctx.beginPath()
  ctx.moveTo(pts[0].x * w, pts[0].y * h)
  if (pts.length === 1) ctx.lineTo(pts[0].x * w + 0.01, pts[0].y * h)
  for (let i = 1; i < pts.length; i++) ctx.lineTo(pts[i].x * w, pts[i].y * h)
  ctx.stroke()
}

export function drawStrokeMask(ctx: CanvasRenderingContext2D, strokes: readonly WorkshopStroke[], w: number, h: number): void {
  ctx.clearRect(0, 0, w, h)
  ctx.save()
  ctx.strokeStyle = '#FFFFFF'
  ctx.lineCap = 'round'
  ctx.lineJoin = 'round'
  for (const s of strokes) {
    if (!s?.pts?.length) continue
    ctx.lineWidth = Math.max(1, (s.w || 0.02) * w)
    strokePath(ctx, s, w, h)
  }
  ctx.restore()
}

/** The pixelated copy kept only under the strokes' mask, drawn into `target` (reused when given). */
export function maskedPixelate(
  pixelated: HTMLCanvasElement,
  mask: HTMLCanvasElement,
  w: number,
  h: number,
  target?: HTMLCanvasElement,
): HTMLCanvasElement {
  const out = target && target.width === w && target.height === h ? target : createCanvas(w, h)
  const ctx = context2d(out)
  ctx.save()
  ctx.globalCompositeOperation = 'source-over'
  ctx.clearRect(0, 0, w, h)
  ctx.drawImage(pixelated, 0, 0)
  ctx.globalCompositeOperation = 'destination-in'
  ctx.drawImage(mask, 0, 0)
  ctx.restore()
  return out
}

export function drawBrushStrokes(ctx: CanvasRenderingContext2D, strokes: readonly WorkshopStroke[], w: number, h: number): void {
  ctx.save()
  ctx.lineCap = 'round'
  ctx.lineJoin = 'round'
  for (const s of strokes) {
    if (!s?.pts?.length) continue
    const opacity = Math.min(1, Math.max(0.05, s.opacity || 0.92))
    ctx.globalAlpha = opacity
    ctx.strokeStyle = s.color || '#E5484D'
    ctx.lineWidth = Math.max(1, (s.w || 0.005) * w)
    strokePath(ctx, s, w, h)
  }
  ctx.restore()
}

/** Mosaic (pixelating only `content`), then pen strokes, then texts, on a w × h surface. */
function drawOverlays(ctx: CanvasRenderingContext2D, content: HTMLCanvasElement, item: WorkshopItem, w: number, h: number): void {
  const mosaic = Array.isArray(item.mosaicStrokes) ? item.mosaicStrokes : []
  if (mosaic.length > 0) {
    const pixelated = pixelate(content, w, h, mosaicBlockSize(w, h, mosaicStrengthOf(item)))
    const mask = createCanvas(w, h)
    drawStrokeMask(context2d(mask), mosaic, w, h)
    ctx.drawImage(maskedPixelate(pixelated, mask, w, h), 0, 0)
  }
  if (Array.isArray(item.brushStrokes) && item.brushStrokes.length > 0) drawBrushStrokes(ctx, item.brushStrokes, w, h)
  drawItemTexts(ctx, item, w, h)
}

// ── whole renderings ──────────────────────────────────────────────────────

interface RenderOptions {
  format?: OutputFormatDescriptor
  longEdge?: number
  maxEdge?: number
}

export function renderForExport(img: Drawable, item: WorkshopItem, opts: RenderOptions = {}): HTMLCanvasElement {
  const desc = opts.format ?? outputFormatOf(item)
  const size = outputSizeOf(item, opts.longEdge)
  let w = size.width
  let h = size.height
  if (opts.maxEdge && Math.max(w, h) > opts.maxEdge) {
    const k = opts.maxEdge / Math.max(w, h)
    w = Math.max(1, Math.round(w * k))
    h = Math.max(1, Math.round(h * k))
  }
  const rect = cropRectOf(item)
  const o = orientationOf(item)
  const src = orientedDrawableSize(img, o)
  const prescale = Math.min(1, Math.max(w / Math.max(1, src.width * rect.w), h / Math.max(1, src.height * rect.h)) * 1.15)
  const oriented = orientImage(img, o, Math.max(0.05, prescale))
  const final = createCanvas(w, h)
  const content = createCanvas(w, h)
  const fctx = context2d(final)
  const cctx = context2d(content)
  if (desc.mime === 'image/jpeg') {
    for (const c of [fctx, cctx]) {
      c.fillStyle = '#FFFFFF'
      c.fillRect(0, 0, w, h)
    }
  }
  drawContent(cctx, w, h, oriented, item)
  fctx.drawImage(content, 0, 0)
  drawOverlays(fctx, content, item, w, h)
  return final
}

/** Loads an image from a URL (blob: or data:). */
export function loadImage(url: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const img = new Image()
    img.decoding = 'async'
    img.onload = () => resolve(img)
    img.onerror = () => reject(new Error(LOAD_FAILED_TEXT))
    img.src = url
  })
}

/**
 * The item's source picture at full size. A source that lives in a file is
 * read only now and dropped again once drawn from.
 */
export async function loadSourceImage(item: Pick<WorkshopItem, 'url' | 'blob'>): Promise<HTMLImageElement> {
  const url = String(item.url ?? '')
  if (!url || url.startsWith('blob:') || url.startsWith('data:')) return loadImage(url)
  const bytes = await rawBytesOf(item)
  if (bytes.length === 0) throw new Error(LOAD_FAILED_TEXT)
  const objectUrl = URL.createObjectURL(new Blob([bytes as Uint8Array<ArrayBuffer>]))
  try {
    return await loadImage(objectUrl)
  } finally {
    URL.revokeObjectURL(objectUrl)
  }
}

async function renderToBlob(
  item: WorkshopItem,
  desc: OutputFormatDescriptor,
  encode: EncodeFn,
  source?: Drawable | null,
): Promise<Blob> {
  const img = source ?? (await loadSourceImage(item))
  const canvas = renderForExport(img, item, { format: desc })
  const quality = desc.mime === 'image/png' ? undefined : outputOf(item).quality
  const blob = await encode(canvas, desc.mime, quality)
  if (!blob) throw new Error(ENCODE_FAILED_TEXT)
  return blob
}

/**
 * The item's source bytes, read only now: from its Blob, else from its
 * address (a data: URL, or the file or library original it came from);
 * empty when unreadable.
 */
async function rawBytesOf(item: Pick<WorkshopItem, 'url' | 'blob'>): Promise<Uint8Array> {
  try {
    if (item.blob) return new Uint8Array(await item.blob.arrayBuffer())
    const url = String(item.url ?? '')
    if (!url) return new Uint8Array(0)
    if (!url.startsWith('data:')) {
      const res = await fetch(url)
      return res.ok ? new Uint8Array(await res.arrayBuffer()) : new Uint8Array(0)
    }
    const comma = url.indexOf(',')
    if (comma < 0) return new Uint8Array(0)
    const bin = atob(url.slice(comma + 1))
    const out = new Uint8Array(bin.length)
    for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i)
    return out
  } catch (e) {
    console.error('相册图片解码失败', e)
    return new Uint8Array(0)
  }
}

interface OutputBytes {
  bytes: Uint8Array
  desc: OutputFormatDescriptor
  /** The source bytes could not be cleaned (malformed) and were re-encoded instead. */
  reencodedMalformed: boolean
  /** The bytes are the source's own, unchanged (their hash is the item's). */
  passThrough?: boolean
}

/**
 * The bytes to write for an item: its source bytes when nothing needs
 * redrawing and the format is "original", else a fresh encoding. With
 * metadata removal on, written-through bytes are cleaned; bytes that cannot
 * be walked are re-encoded (a re-encoding carries no metadata).
 */
export async function outputBytesOf(
  item: WorkshopItem,
  encode: EncodeFn,
  descriptor?: OutputFormatDescriptor,
  source?: Drawable | null,
): Promise<OutputBytes> {
  const desc = descriptor ?? outputFormatOf(item)
  const strip = outputOf(item).stripMetadata
  const encodeNow = async () => new Uint8Array(await (await renderToBlob(item, desc, encode, source)).arrayBuffer())
  if (desc.value === 'original' && !needsRedraw(item)) {
    const raw = await rawBytesOf(item)
    if (raw.length === 0) throw new Error(RAW_READ_FAILED_TEXT)
    if (!strip) return { bytes: raw, desc, reencodedMalformed: false, passThrough: true }
    const cleaned = stripMetadataChecked(raw, desc.mime)
    if (!cleaned.malformed) return { bytes: cleaned.bytes, desc, reencodedMalformed: false }
    console.warn('[PhotoWorkshop] 原图结构异常，无法直接清除元数据，已重新编码', item.name)
    return { bytes: await encodeNow(), desc, reencodedMalformed: true }
  }
  const bytes = await encodeNow()
  // A fresh encoding carries no metadata; the walk still runs when asked, it keeps what it cannot read.
  return { bytes: strip ? stripMetadataChecked(bytes, desc.mime).bytes : bytes, desc, reencodedMalformed: false }
}
