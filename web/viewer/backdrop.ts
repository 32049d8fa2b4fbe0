// The slideshow's blurred backdrop, drawn once per slide into a tiny canvas
// that the page then stretches over the frame: the stretch itself smooths
// it, so no blur filter has to run on every frame (a 90 px blur over the
// whole window costs far too much without a GPU).

export const BACKDROP_WIDTH = 64
export const BACKDROP_HEIGHT = 40
const SATURATE = 1.85
const BRIGHTNESS = 0.62
const BLUR_RADIUS = 2
const BLUR_PASSES = 3

/** Saturation and brightness as CSS's filters compute them, on RGBA pixels in place. */
export function tonePixels(data: Uint8ClampedArray, saturate = SATURATE, brightness = BRIGHTNESS): void {
  const s = saturate
  // the CSS saturate() matrix
  const m = [
    0.213 + 0.787 * s, 0.715 - 0.715 * s, 0.072 - 0.072 * s,
    0.213 - 0.213 * s, 0.715 + 0.285 * s, 0.072 - 0.072 * s,
    0.213 - 0.213 * s, 0.715 - 0.715 * s, 0.072 + 0.928 * s,
  ]
  for (let i = 0; i < data.length; i += 4) {
    const r = data[i]
    const g = data[i + 1]
    const b = data[i + 2]
    data[i] = (m[0] * r + m[1] * g + m[2] * b) * brightness
    data[i + 1] = (m[3] * r + m[4] * g + m[5] * b) * brightness
    data[i + 2] = (m[6] * r + m[7] * g + m[8] * b) * brightness
  }
}

/** Repeated box blur (close to a Gaussian) of RGBA pixels in place; edges clamp. */
export function blurPixels(data: Uint8ClampedArray, width: number, height: number, radius = BLUR_RADIUS, passes = BLUR_PASSES): void {
  const tmp = new Float32Array(data.length)
  const run = (src: ArrayLike<number>, dst: { [i: number]: number }, horizontal: boolean) => {
    const outer = horizontal ? height : width
    const inner = horizontal ? width : height
    for (let o = 0; o < outer; o++) {
      for (let i = 0; i < inner; i++) {
        for (let c = 0; c < 4; c++) {
          let sum = 0
          for (let k = -radius; k <= radius; k++) {
            const j = Math.min(inner - 1, Math.max(0, i + k))
            const idx = horizontal ? (o * width + j) * 4 + c : (j * width + o) * 4 + c
            sum += src[idx]
          }
          const at = horizontal ? (o * width + i) * 4 + c : (i * width + o) * 4 + c
          dst[at] = sum / (2 * radius + 1)
        }
      }
    }
  }
  for (let p = 0; p < passes; p++) {
    run(data, tmp, true)
    run(tmp, data, false)
  }
}

/** Draws the image covering the canvas, then tones and blurs it. */
export function paintBackdrop(canvas: HTMLCanvasElement, image: HTMLImageElement): boolean {
  const w = canvas.width
  const h = canvas.height
  const ctx = canvas.getContext('2d')
  const iw = image.naturalWidth
  const ih = image.naturalHeight
  if (!ctx || !iw || !ih) return false
  const scale = Math.max(w / iw, h / ih)
  const sw = w / scale
  const sh = h / scale
  ctx.imageSmoothingEnabled = true
  ctx.imageSmoothingQuality = 'high'
  ctx.drawImage(image, (iw - sw) / 2, (ih - sh) / 2, sw, sh, 0, 0, w, h)
  const pixels = ctx.getImageData(0, 0, w, h)
  tonePixels(pixels.data)
  blurPixels(pixels.data, w, h)
  ctx.putImageData(pixels, 0, 0)
  return true
}
