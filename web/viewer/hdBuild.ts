// The picture of one slide beyond its light copy, inside the desktop program.
// An original that already fits the copy size is shown from its own bytes,
// unchanged (so a GIF animates and a PNG keeps its alpha and every pixel);
// the page decides that where the photo's light copy gives the original's
// size. Any other original is scaled by the host, which keeps the copy.
// Either way the URL is handed back once an image has decoded it.
import { byteUrl, displayCopy } from '../shell'
import { hashOfRelPath, imageMimeOfName, isOriginalRelPath, originalAbsPath, thumbUrlOf } from '../store'
import { fitsWithin, hdCopyEdge, hdCopySize, type PixelSize } from './hdCopySize'
import type { HdEntry } from './hdCopies'

/** True once an image has loaded and decoded the URL; false when it cannot. */
export function waitImageReady(url: string): Promise<boolean> {
  return new Promise((resolve) => {
    const img = new Image()
    img.decoding = 'async'
    let settled = false
    const settle = (ok: boolean) => {
      if (settled) return
      settled = true
      resolve(ok)
    }
    img.onload = () => settle(true)
    img.onerror = () => settle(false)
    img.src = url
    if (typeof img.decode === 'function') img.decode().then(() => settle(true), () => settle(false))
  })
}

export interface HdBuildContext {
  stillValid(): boolean
  /** The frame's content box when the copy is sized. */
  box(): PixelSize
}

/** The natural size of an image at a URL, or null. */
function naturalSizeOf(url: string): Promise<PixelSize | null> {
  if (!url) return Promise.resolve(null)
  return new Promise((resolve) => {
    const img = new Image()
    img.decoding = 'async'
    img.onload = () => resolve(img.naturalWidth > 0 && img.naturalHeight > 0 ? { width: img.naturalWidth, height: img.naturalHeight } : null)
    img.onerror = () => resolve(null)
    img.src = url
  })
}

const pixelRatio = () => (typeof window !== 'undefined' && window.devicePixelRatio > 0 ? window.devicePixelRatio : 1)

/**
 * The original's own size when its light copy tells it: a light copy is the
 * original scaled to at most the edge its record names and never enlarged,
 * so one whose longer side stays below that edge is the original's size.
 * Records that name no edge (older ones) tell nothing.
 */
export function originalSizeFromLight(light: PixelSize | null, maxEdge: unknown): PixelSize | null {
  if (typeof maxEdge !== 'number' || !(maxEdge > 0) || !light) return null
  return Math.max(light.width, light.height) < maxEdge ? light : null
}

/**
 * Where the slide's picture comes from: the original itself when its known
 * size fits the copy size for the box, else the host's copy (the host answers
 * with the original too when that fits). "" when the host makes nothing.
 */
export async function slideSourceUrl(
  photo: { original_path?: unknown; thumbMaxEdge?: unknown },
  light: PixelSize | null,
  box: PixelSize,
  ratio: number,
): Promise<string> {
  const rel = photo.original_path as string
  const abs = await originalAbsPath(rel)
  const own = imageMimeOfName(rel) ? originalSizeFromLight(light, photo.thumbMaxEdge) : null
  if (own) {
    const size = hdCopySize(box.width, box.height, own.width, own.height, ratio)
    if (fitsWithin(own.width, own.height, size.width, size.height)) return byteUrl(abs)
  }
  const copy = await displayCopy(abs, hashOfRelPath(rel), hdCopyEdge(box, light, ratio))
  return copy.url
}

export async function buildHdCopy(photo: { original_path?: unknown; thumbMaxEdge?: unknown }, ctx: HdBuildContext): Promise<HdEntry | null> {
  if (!isOriginalRelPath(photo.original_path) || !ctx.stillValid()) return null
  const light = await naturalSizeOf(thumbUrlOf(photo))
  if (!ctx.stillValid()) return null
  const source = await slideSourceUrl(photo, light, ctx.box(), pixelRatio())
  if (!ctx.stillValid()) return null
  // Held as a Blob of our own: the picture then decodes once, here, and is
  // shown from memory (the host's answers are never cached).
  const res = await fetch(source)
  if (!res.ok || !ctx.stillValid()) return null
  const url = URL.createObjectURL(await res.blob())
  const ready = await waitImageReady(url)
  if (!ready || !ctx.stillValid()) {
    URL.revokeObjectURL(url)
    return null
  }
  return { url }
}

/** The frame element's content box, or a share of the window when it has no size yet. */
export function slideBox(frame: HTMLElement | null | undefined): PixelSize {
  if (frame) {
    const style = getComputedStyle(frame)
    const px = (v: string) => parseFloat(v) || 0
    const w = Math.max(1, frame.clientWidth - px(style.paddingLeft) - px(style.paddingRight))
    const h = Math.max(1, frame.clientHeight - px(style.paddingTop) - px(style.paddingBottom))
    if (w > 1 && h > 1) return { width: w, height: h }
  }
  const iw = window.innerWidth || 1920
  const ih = window.innerHeight || 1080
  return { width: Math.max(1, Math.round(iw * 0.76)), height: Math.max(1, Math.round(ih * 0.79)) }
}
