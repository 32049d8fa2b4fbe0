// WebP encoding through the WASM libwebp encoder: the web view's own canvas
// encoder hands back PNG bytes when asked for WebP.

type WebpEncode = (data: ImageData, options?: { quality?: number }) => Promise<ArrayBuffer>

let encoder: Promise<WebpEncode> | null = null

function loadEncoder(): Promise<WebpEncode> {
  encoder ??= import('@jsquash/webp/encode').then((m) => m.default as WebpEncode)
  encoder.catch(() => {
    encoder = null
  })
  return encoder
}

/** WebP bytes of a canvas at a quality of 0..1; null when the encoder cannot run. */
export async function encodeWebp(canvas: HTMLCanvasElement | OffscreenCanvas, quality = 0.8): Promise<Blob | null> {
  try {
    const ctx = canvas.getContext('2d') as CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D | null
    if (!ctx) return null
    const data = ctx.getImageData(0, 0, canvas.width, canvas.height)
    const encode = await loadEncoder()
    const q = Math.round(Math.min(1, Math.max(0, Number.isFinite(quality) ? quality : 0.8)) * 100)
    const bytes = await encode(data, { quality: q })
    return bytes.byteLength > 0 ? new Blob([bytes], { type: 'image/webp' }) : null
  } catch (e) {
    console.error('[encodeWebp] WebP 编码失败', e)
    return null
  }
}
