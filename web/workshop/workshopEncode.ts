// Encoding of workshop canvases.
// WebP goes through the WASM encoder: the web view answers a WebP request with PNG bytes.
import { encodeCanvas } from '../store'
import { encodeWebp } from '../ui'

export async function workshopEncode(canvas: HTMLCanvasElement, mime: string, quality?: number): Promise<Blob | null> {
  if (mime === 'image/webp') return encodeWebp(canvas, quality)
  return encodeCanvas(canvas, mime, quality)
}
