// The collage: layouts, sizes and the composition. The preview on the stage
// draws through `composeCollage` too, so it shows what the export writes.
import { clamp, DEFAULT_OUTPUT, normalizeOutputSettings, orientationOf, type WorkshopItem, type WorkshopOutputSettings } from './model'
import { context2d, createCanvas, orientImage, type Drawable } from './render'

export type CollageLayout = '2x1' | '1x2' | '2x2'

interface CollageLayoutEntry {
  value: CollageLayout
  label: string
  cols: number
  rows: number
  aspect: number
  width: number
  height: number
}

export const COLLAGE_LAYOUTS: readonly CollageLayoutEntry[] = Object.freeze([
  { value: '2x1', label: '横排', cols: 2, rows: 1, aspect: 2, width: 2400, height: 1200 },
  { value: '1x2', label: '竖排', cols: 1, rows: 2, aspect: 0.5, width: 1200, height: 2400 },
  { value: '2x2', label: '四宫格', cols: 2, rows: 2, aspect: 1, width: 2000, height: 2000 },
])

const COLLAGE_GAP_MAX = 60
const COLLAGE_DEFAULT_BG = '#FFFFFF'

export interface CollageSettings {
  layout: string
  gap: number
  bg: string
}

export const defaultCollageSettings = (): CollageSettings => ({ layout: '2x1', gap: 16, bg: COLLAGE_DEFAULT_BG })

/** The collage's own output: JPEG at first; "original" has no meaning for a collage. */
export function defaultCollageOutput(): WorkshopOutputSettings {
  return { ...DEFAULT_OUTPUT, format: 'jpeg' }
}

export function collageOutputOf(value: unknown): WorkshopOutputSettings {
  const o = normalizeOutputSettings(value)
  return o.format === 'original' ? { ...o, format: 'jpeg' } : o
}

export function collageLayoutOf(value: unknown): CollageLayoutEntry {
  return COLLAGE_LAYOUTS.find((l) => l.value === value) ?? COLLAGE_LAYOUTS[0]
}

interface CollageGeometry {
  width: number
  height: number
  gap: number
  cellWidth: number
  cellHeight: number
  cols: number
  rows: number
  /** the scale of the layout canvas */
  scale: number
}

/** Canvas, gap and cells of a layout with a long-edge cap (0: none). */
export function collageGeometry(settings: Pick<CollageSettings, 'layout' | 'gap'>, longEdge: number): CollageGeometry {
  const l = collageLayoutOf(settings.layout)
  const scale = longEdge > 0 ? Math.min(1, longEdge / Math.max(l.width, l.height)) : 1
  const width = Math.max(1, Math.round(l.width * scale))
  const height = Math.max(1, Math.round(l.height * scale))
  const gap = clamp(Number(settings.gap) || 0, 0, COLLAGE_GAP_MAX) * scale
  return {
    width,
    height,
    gap,
    cellWidth: (width - gap * (l.cols - 1)) / l.cols,
    cellHeight: (height - gap * (l.rows - 1)) / l.rows,
    cols: l.cols,
    rows: l.rows,
    scale,
  }
}

/** The first items of the working set, as many as the layout has cells. */
export function collageItemsOf<T>(workingSet: readonly T[], layout: unknown): T[] {
  const l = collageLayoutOf(layout)
  return workingSet.slice(0, l.cols * l.rows)
}

type Ctx = Pick<CanvasRenderingContext2D, 'save' | 'restore' | 'beginPath' | 'rect' | 'clip' | 'drawImage'>

/** Draws the image scaled to cover the rectangle, centred and clipped to it. */
export function drawCover(ctx: Ctx, img: { width: number; height: number } & CanvasImageSource, x: number, y: number, w: number, h: number): void {
  const iw = Math.max(1, img.width)
  const ih = Math.max(1, img.height)
  const k = Math.max(w / iw, h / ih)
  const dw = iw * k
  const dh = ih * k
  ctx.save()
  ctx.beginPath()
  ctx.rect(x, y, w, h)
  ctx.clip()
  ctx.drawImage(img, x + (w - dw) / 2, y + (h - dh) / 2, dw, dh)
  ctx.restore()
}

const sizeOf = (img: Drawable) => ({
  width: Math.max(1, 'naturalWidth' in img && img.naturalWidth ? img.naturalWidth : img.width),
  height: Math.max(1, 'naturalHeight' in img && img.naturalHeight ? img.naturalHeight : img.height),
})

/** The geometry of a preview box: the box's size, the gap in its own pixels (not scaled). */
export function collagePreviewGeometry(settings: Pick<CollageSettings, 'layout' | 'gap'>, width: number, height: number): CollageGeometry {
  const l = collageLayoutOf(settings.layout)
  const gap = clamp(Number(settings.gap) || 0, 0, COLLAGE_GAP_MAX)
  return {
    width,
    height,
    gap,
    cellWidth: Math.max(1, (width - gap * (l.cols - 1)) / l.cols),
    cellHeight: Math.max(1, (height - gap * (l.rows - 1)) / l.rows),
    cols: l.cols,
    rows: l.rows,
    scale: 1,
  }
}

export interface CollageEntry {
  item: Pick<WorkshopItem, 'settings'>
  img: Drawable
}

/**
 * Draws a collage into a canvas of the geometry's size: the background, then
 * each item's source turned and mirrored by its orientation only (no crop,
 * marks or texts), covering its cell.
 */
export function drawCollage(canvas: HTMLCanvasElement, g: CollageGeometry, entries: readonly CollageEntry[], bg: string): void {
  const ctx = context2d(canvas)
  ctx.fillStyle = bg || COLLAGE_DEFAULT_BG
  ctx.fillRect(0, 0, canvas.width, canvas.height)
  entries.slice(0, g.cols * g.rows).forEach(({ item, img }, i) => {
    const o = orientationOf(item)
    const src = sizeOf(img)
    const quarter = o.rotate === 90 || o.rotate === 270
    const ow = quarter ? src.height : src.width
    const oh = quarter ? src.width : src.height
    const s = Math.min(1, Math.max(g.cellWidth / ow, g.cellHeight / oh))
    const oriented = orientImage(img, o, Math.max(0.05, s))
    const col = i % g.cols
    const row = Math.floor(i / g.cols)
    drawCover(ctx, oriented, col * (g.cellWidth + g.gap), row * (g.cellHeight + g.gap), g.cellWidth, g.cellHeight)
  })
}

/** The composed collage at its output size. */
export function composeCollage(entries: readonly CollageEntry[], settings: CollageSettings, longEdge: number): HTMLCanvasElement {
  const g = collageGeometry(settings, longEdge)
  const canvas = createCanvas(g.width, g.height)
  drawCollage(canvas, g, entries, settings.bg)
  return canvas
}

/** The encoding of a collage format: PNG, WebP, else JPEG. */
export function collageFormatOf(format: unknown): { mime: string; ext: string; label: string } {
  if (format === 'png') return { mime: 'image/png', ext: 'png', label: 'PNG' }
  if (format === 'webp') return { mime: 'image/webp', ext: 'webp', label: 'WebP' }
  return { mime: 'image/jpeg', ext: 'jpg', label: 'JPG' }
}

export function collageHeadSummary(o: WorkshopOutputSettings): string {
  const f = collageFormatOf(o.format)
  return `拼图 · ${f.label} · ${o.format === 'png' ? '无损' : Math.round(o.quality * 100) + '%'}`
}

export const COLLAGE_NEEDS_TWO_TEXT = '拼图至少需要 2 张：回到网格勾选 2–4 张，再进入拼图'
