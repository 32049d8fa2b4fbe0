// Sizes of the slideshow's high-resolution pictures: the copy size for a
// photo in the frame's box, and whether an original already fits it. The
// host makes the copies themselves (format, quality and colour are its own).

export const HD_MAX_EDGE = 3840
export const HD_MAX_PIXELS = 12_000_000
export const HD_OVERSAMPLE = 1.25

export interface PixelSize {
  width: number
  height: number
}

export interface HdCopySize extends PixelSize {
  fittedWidth: number
  fittedHeight: number
  capped: boolean
}

const positive = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : 1)

/** The source scaled down to fit the box (never enlarged), sides at least 1. */
export function fitSize(boxW: unknown, boxH: unknown, srcW: unknown, srcH: unknown): PixelSize {
  const bw = positive(boxW)
  const bh = positive(boxH)
  const sw = positive(srcW)
  const sh = positive(srcH)
  const scale = Math.min(1, bw / sw, bh / sh)
  return { width: Math.max(1, Math.round(sw * scale)), height: Math.max(1, Math.round(sh * scale)) }
}

/** Pixel size of the copy for a photo shown in a box at a device pixel ratio (clamped to 1…3). */
export function hdCopySize(boxW: unknown, boxH: unknown, srcW: unknown, srcH: unknown, pixelRatio: unknown = 1): HdCopySize {
  const fitted = fitSize(boxW, boxH, srcW, srcH)
  const ratio = Math.min(3, Math.max(1, positive(pixelRatio)))
  const w = Math.max(1, Math.round(fitted.width * ratio * HD_OVERSAMPLE))
  const h = Math.max(1, Math.round(fitted.height * ratio * HD_OVERSAMPLE))
  const cap = Math.min(1, HD_MAX_EDGE / Math.max(w, h), Math.sqrt(HD_MAX_PIXELS / (w * h)))
  return {
    width: Math.max(1, Math.round(w * cap)),
    height: Math.max(1, Math.round(h * cap)),
    fittedWidth: fitted.width,
    fittedHeight: fitted.height,
    capped: cap < 1,
  }
}

/**
 * Longest edge to ask the host for when only the picture's proportions are
 * known (from its light copy; the box's own when not even those are): the
 * host never enlarges, so a small original still comes back at its own size.
 */
export function hdCopyEdge(box: PixelSize, proportions: PixelSize | null, pixelRatio: unknown = 1): number {
  const p = proportions && proportions.width > 0 && proportions.height > 0 ? proportions : box
  const scale = 100_000 / Math.max(p.width, p.height)
  const size = hdCopySize(box.width, box.height, p.width * scale, p.height * scale, pixelRatio)
  return Math.max(size.width, size.height)
}

/** Both sides of the source are at most the target's. */
export function fitsWithin(srcW: number, srcH: number, width: number, height: number): boolean {
  return srcW <= width && srcH <= height
}
