// Decoding an original and scaling it into a display copy. Runs inside the
// copy worker (so a 12-megapixel decode never stalls the slideshow), or on
// the page where no worker can run.
import { encodeCanvas, makeCanvas, type AnyCanvas } from '../store'
import { fitsWithin, hdCopyMime, hdCopyQuality, hdCopySize, HD_JPEG_BACKGROUND, HD_JPEG_QUALITY, type PixelSize } from './hdCopySize'

export interface HdJob {
  blob: Blob
  /** MIME type of the original, from its path. */
  sourceMime: string
  box: PixelSize
  pixelRatio: number
}

/** "fits": the original is small enough to be shown from its own bytes. */
export type HdResult = { kind: 'fits' } | { kind: 'copy'; blob: Blob } | { kind: 'none' }

export interface DecodedImage {
  source: CanvasImageSource
  width: number
  height: number
  release: () => void
}

/** Decodes with the orientation the image carries; an image element where bitmaps fail. */
export async function decodeImageBlob(blob: Blob): Promise<DecodedImage | null> {
  if (typeof createImageBitmap === 'function') {
    try {
      const bitmap = await createImageBitmap(blob, { imageOrientation: 'from-image' })
      return { source: bitmap, width: bitmap.width, height: bitmap.height, release: () => bitmap.close() }
    } catch {
      // try an image element
    }
  }
  if (typeof document === 'undefined' || typeof Image === 'undefined') return null
  const url = URL.createObjectURL(blob)
  try {
    const img = new Image()
    img.decoding = 'async'
    await new Promise<void>((resolve, reject) => {
      img.onload = () => resolve()
      img.onerror = () => reject(new Error('图片解码失败'))
      img.src = url
      if (typeof img.decode === 'function') img.decode().then(resolve, () => {})
    })
    return {
      source: img,
      width: img.naturalWidth || img.width,
      height: img.naturalHeight || img.height,
      release: () => URL.revokeObjectURL(url),
    }
  } catch {
    URL.revokeObjectURL(url)
    return null
  }
}

function drawScaled(image: CanvasImageSource, width: number, height: number, opaque: boolean): AnyCanvas | null {
  const canvas = makeCanvas(width, height)
  const ctx = canvas.getContext('2d', { alpha: !opaque }) as CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D | null
  if (!ctx) return null
  ctx.imageSmoothingEnabled = true
  ctx.imageSmoothingQuality = 'high'
  if (opaque) {
    ctx.fillStyle = HD_JPEG_BACKGROUND
    ctx.fillRect(0, 0, width, height)
  }
  ctx.drawImage(image, 0, 0, width, height)
  return canvas
}

/** Encodes, then gives the canvas's pixels back at once instead of at the next collection. */
async function encodeAndFree(canvas: AnyCanvas | null, mime: string, quality: number): Promise<Blob | null> {
  if (!canvas) return null
  try {
    return await encodeCanvas(canvas, mime, quality)
  } finally {
    canvas.width = 0
    canvas.height = 0
  }
}

/** The image drawn at the size and encoded; a WebP that cannot be made becomes a JPEG on the dark background. */
export async function encodeScaled(image: CanvasImageSource, width: number, height: number, mime: string): Promise<Blob | null> {
  const blob = await encodeAndFree(drawScaled(image, width, height, mime === 'image/jpeg'), mime, hdCopyQuality(mime))
  if (blob || mime !== 'image/webp') return blob
  return encodeAndFree(drawScaled(image, width, height, true), 'image/jpeg', HD_JPEG_QUALITY)
}

export async function makeHdBlob(job: HdJob): Promise<HdResult> {
  const decoded = await decodeImageBlob(job.blob)
  if (!decoded) return { kind: 'none' }
  try {
    if (!decoded.width || !decoded.height) return { kind: 'none' }
    const size = hdCopySize(job.box.width, job.box.height, decoded.width, decoded.height, job.pixelRatio)
    if (fitsWithin(decoded.width, decoded.height, size.width, size.height)) return { kind: 'fits' }
    const blob = await encodeScaled(decoded.source, size.width, size.height, hdCopyMime(job.sourceMime))
    return blob ? { kind: 'copy', blob } : { kind: 'none' }
  } finally {
    decoded.release()
  }
}
