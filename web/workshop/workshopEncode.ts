// Encoding of workshop canvases.
// WebP goes through the WASM encoder: the web view answers a WebP request with PNG bytes.
import { encodeWebp } from '../ui'

export async function workshopEncode(canvas: HTMLCanvasElement, mime: string, quality?: number): Promise<Blob | null> {
  if (mime === 'image/webp') return encodeWebp(canvas, quality)
  const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, mime, quality))
  return blob && blob.type === mime ? blob : null
}
