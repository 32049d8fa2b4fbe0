// The page's one way to turn a canvas into image bytes. Some engines hand
// back another format than the one asked for (WebKitGTK answers a WebP
// request with PNG), so a Blob of the wrong type counts as nothing and the
// caller's own fallback applies. Works on the page and inside workers.

export type AnyCanvas = OffscreenCanvas | HTMLCanvasElement

/** A canvas of the given size: an OffscreenCanvas where there is one, else a document canvas. */
export function makeCanvas(width: number, height: number): AnyCanvas {
  if (typeof OffscreenCanvas === 'function') return new OffscreenCanvas(width, height)
  const canvas = document.createElement('canvas')
  canvas.width = width
  canvas.height = height
  return canvas
}

/** The Blob type matches the requested MIME type (parameters and letter case ignored). */
export function blobHasType(blob: Blob | null | undefined, mime: string): blob is Blob {
  if (!blob) return false
  const type = (blob.type || '').split(';')[0].trim().toLowerCase()
  return type !== '' && type === mime.trim().toLowerCase()
}

/**
 * Encodes the canvas as `mime` (quality 0…1 for lossy formats). Resolves to
 * null when encoding fails or yields another format than requested.
 */
export async function encodeCanvas(canvas: AnyCanvas, mime: string, quality?: number): Promise<Blob | null> {
  let blob: Blob | null = null
  try {
    if ('convertToBlob' in canvas) {
      blob = await canvas.convertToBlob(quality === undefined ? { type: mime } : { type: mime, quality })
    } else {
      blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, mime, quality))
    }
  } catch {
    return null
  }
  return blobHasType(blob, mime) ? blob : null
}
