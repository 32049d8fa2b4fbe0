// Building one display copy from a photo's original file. Inside the desktop
// program the host makes it (and keeps it); elsewhere the page reads the
// original, lets the copy worker decode and scale it (or keeps the original
// when it already fits). Either way the URL is handed back once an image has
// decoded it.
import { displayCopy, hasNativePixels } from '../shell'
import { hashOfRelPath, isOriginalRelPath, originalAbsPath, originalMimeOf, readOriginal, thumbUrlOf } from '../store'
import { createJobWorker, WorkerUnavailable } from '../store'
import { hdCopyEdge, type PixelSize } from './hdCopySize'
import type { HdEntry } from './hdCopies'
import { makeHdBlob, type HdJob, type HdResult } from './hdEncode'

const hdWorker = createJobWorker<HdJob, HdResult>(
  () => new Worker(new URL('./hdWorker.ts', import.meta.url), { type: 'module' }),
  () => typeof OffscreenCanvas === 'function' && typeof createImageBitmap === 'function',
)

async function runHdJob(job: HdJob): Promise<HdResult> {
  try {
    return await hdWorker.run(job)
  } catch (e) {
    if (!(e instanceof WorkerUnavailable)) throw e
  }
  return makeHdBlob(job)
}

export function nextFrame(): Promise<void> {
  return new Promise((resolve) => {
    if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => resolve())
    else setTimeout(resolve, 0)
  })
}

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

async function readOriginalBlob(path: string, mime: string): Promise<Blob | null> {
  const bytes = await readOriginal(path, { silent: true })
  return bytes && bytes.length > 0 ? new Blob([bytes as Uint8Array<ArrayBuffer>], { type: mime }) : null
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

/** Inside the desktop program the host makes the copy from the original file and keeps it. */
async function buildWithHost(photo: { original_path?: unknown }, rel: string, ctx: HdBuildContext): Promise<HdEntry | null> {
  const proportions = await naturalSizeOf(thumbUrlOf(photo))
  if (!ctx.stillValid()) return null
  const edge = hdCopyEdge(ctx.box(), proportions, pixelRatio())
  const copy = await displayCopy(await originalAbsPath(rel), hashOfRelPath(rel), edge)
  if (!ctx.stillValid()) return null
  // Held as a Blob of our own: the frame's picture and its backdrop then share
  // the one decoding made here (the host's answers are never cached).
  const res = await fetch(copy.url)
  if (!res.ok || !ctx.stillValid()) return null
  const url = URL.createObjectURL(await res.blob())
  const ready = await waitImageReady(url)
  if (!ready || !ctx.stillValid()) {
    URL.revokeObjectURL(url)
    return null
  }
  return { url }
}

export async function buildHdCopy(photo: { original_path?: unknown }, ctx: HdBuildContext): Promise<HdEntry | null> {
  const path = typeof photo.original_path === 'string' ? photo.original_path : ''
  if (!path || !ctx.stillValid()) return null
  if (hasNativePixels() && isOriginalRelPath(path)) return buildWithHost(photo, path, ctx)
  const original = await readOriginalBlob(path, originalMimeOf(photo))
  if (!original || !ctx.stillValid()) return null
  const sourceMime = original.type
  await nextFrame()
  if (!ctx.stillValid()) return null
  const result = await runHdJob({ blob: original, sourceMime, box: ctx.box(), pixelRatio: pixelRatio() })
  const chosen = result.kind === 'fits' ? original : result.kind === 'copy' ? result.blob : null
  if (!chosen || !ctx.stillValid()) return null
  const url = URL.createObjectURL(chosen)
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
