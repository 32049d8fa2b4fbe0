// The thumbnail maker: a JPEG of at most 400 px on its longest edge, made in a
// worker where the page can run one, else on the page itself.
import type { ThumbFields } from './db'
import { canEncodeThumbnails, encodeThumbnail, fitThumbSize, type ThumbEncodeOptions } from './thumbCodec'
import type { ThumbJob } from './thumbWorker'
import { createJobWorker, WorkerUnavailable } from './jobWorker'

export { fitThumbSize }

export const THUMB_MAX_EDGE = 400
export const THUMB_QUALITY = 0.7
export const THUMB_MIME = 'image/jpeg'
export const THUMB_VERSION = 3
export const THUMB_ONLY_MAX_EDGE = 1200

export interface ThumbOptions {
  maxEdge?: number
  quality?: number
  mime?: string
}

const thumbWorker = createJobWorker<ThumbJob, Blob>(
  () => new Worker(new URL('./thumbWorker.ts', import.meta.url), { type: 'module' }),
  () => typeof OffscreenCanvas === 'function',
)

export async function makeThumbnail(blob: Blob, options: ThumbOptions = {}): Promise<Blob> {
  if (!(blob instanceof Blob)) throw new Error('当前环境不支持生成缩略图')
  const opts: ThumbEncodeOptions = {
    maxEdge: options.maxEdge ?? THUMB_MAX_EDGE,
    quality: options.quality ?? THUMB_QUALITY,
    mime: options.mime || THUMB_MIME,
  }
  try {
    return await thumbWorker.run({ blob, opts })
  } catch (e) {
    if (!(e instanceof WorkerUnavailable)) throw e
  }
  if (!canEncodeThumbnails()) throw new Error('当前环境不支持生成缩略图')
  return encodeThumbnail(blob, opts)
}

export async function makeThumbnailFromBytes(
  bytes: Uint8Array | null | undefined,
  mime = THUMB_MIME,
  options: ThumbOptions = {},
): Promise<Blob> {
  if (!bytes || bytes.length === 0) throw new Error('图片字节为空')
  return makeThumbnail(new Blob([bytes as Uint8Array<ArrayBuffer>], { type: mime || THUMB_MIME }), options)
}

export async function makeThumbnailFromDataUrl(text: unknown, options: ThumbOptions = {}): Promise<Blob> {
  if (typeof text !== 'string' || !/^data:image\//i.test(text)) throw new Error('不是有效的图片 dataURL')
  let blob: Blob
  try {
    const res = await fetch(text)
    if (!res.ok) throw new Error(String(res.status))
    blob = await res.blob()
  } catch {
    throw new Error('读取图片 dataURL 失败')
  }
  return makeThumbnail(blob, options)
}

/** The stored thumbnail fields; the type is the Blob's own (an encoder may fall back to PNG). */
export function makeThumbFields(blob: Blob, opts: { maxEdge?: number } = {}): ThumbFields {
  return {
    thumb: blob,
    thumbVersion: THUMB_VERSION,
    thumbMaxEdge: opts.maxEdge ?? THUMB_MAX_EDGE,
    thumbMime: blob.type || THUMB_MIME,
  }
}
