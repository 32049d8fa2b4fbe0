// Decoding an image and encoding its thumbnail. Runs on the page or inside the
// thumbnail worker, so it only uses what both offer: createImageBitmap (which
// applies the EXIF orientation) and OffscreenCanvas, or a document canvas.
import { encodeCanvas, makeCanvas } from './encodeCanvas'

export interface ThumbEncodeOptions {
  maxEdge: number
  quality: number
  mime: string
}

export interface ThumbSize {
  width: number
  height: number
}

/** Longest edge at most maxEdge, never enlarged, no side below 1. */
export function fitThumbSize(width: unknown, height: unknown, maxEdge: unknown = 400): ThumbSize {
  const side = (v: unknown) => {
    const n = Number(v)
    return Number.isFinite(n) && n >= 1 ? n : 1
  }
  const w = side(width)
  const h = side(height)
  const longer = Math.max(w, h)
  const edgeNum = Number(maxEdge)
  const edge = Number.isFinite(edgeNum) && edgeNum > 0 ? edgeNum : longer
  const scale = Math.min(1, edge / longer)
  return { width: Math.max(1, Math.round(w * scale)), height: Math.max(1, Math.round(h * scale)) }
}

export function canEncodeThumbnails(): boolean {
  return (
    typeof createImageBitmap === 'function' &&
    (typeof OffscreenCanvas === 'function' || typeof document !== 'undefined')
  )
}

export async function encodeThumbnail(blob: Blob, opts: ThumbEncodeOptions): Promise<Blob> {
  if (!(blob instanceof Blob) || !canEncodeThumbnails()) throw new Error('当前环境不支持生成缩略图')
  let bitmap: ImageBitmap
  try {
    bitmap = await createImageBitmap(blob)
  } catch {
    throw new Error('图片解码失败')
  }
  try {
    const { width, height } = bitmap
    if (!width || !height) throw new Error('图片尺寸无效')
    const size = fitThumbSize(width, height, opts.maxEdge)
    const canvas = makeCanvas(size.width, size.height)
    const ctx = canvas.getContext('2d') as OffscreenCanvasRenderingContext2D | CanvasRenderingContext2D | null
    if (!ctx) throw new Error('无法创建画布')
    // JPEG has no transparency: what was transparent comes out white.
    ctx.fillStyle = '#ffffff'
    ctx.fillRect(0, 0, size.width, size.height)
    ctx.imageSmoothingEnabled = true
    ctx.imageSmoothingQuality = 'high'
    ctx.drawImage(bitmap, 0, 0, size.width, size.height)
    const out = await encodeCanvas(canvas, opts.mime, opts.mime === 'image/png' ? undefined : opts.quality)
    if (!out) throw new Error('缩略图编码失败')
    return out
  } finally {
    bitmap.close?.()
  }
}
