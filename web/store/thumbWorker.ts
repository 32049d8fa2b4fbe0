// Makes thumbnails off the page's thread, so that long imports keep the page responsive.
import { encodeThumbnail, type ThumbEncodeOptions } from './thumbCodec'

export interface ThumbJob {
  id: number
  blob: Blob
  opts: ThumbEncodeOptions
}

export type ThumbReply = { id: number; blob: Blob } | { id: number; error: string }

const scope = self as unknown as {
  onmessage: ((ev: MessageEvent<ThumbJob>) => void) | null
  postMessage(msg: ThumbReply): void
}

scope.onmessage = async (ev) => {
  const { id, blob, opts } = ev.data
  try {
    scope.postMessage({ id, blob: await encodeThumbnail(blob, opts) })
  } catch (e) {
    scope.postMessage({ id, error: e instanceof Error ? e.message : String(e) })
  }
}
