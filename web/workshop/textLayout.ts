// Text layout and drawing shared by the stage, the text layer and the output.
import { TEXT_POSITIONS, clamp, textsOf, type WorkshopItem, type WorkshopText } from './model'

/** Width of one line of text in the given CSS font. */
export type MeasureText = (font: string, line: string) => number

export interface TextLayout {
  cx: number
  cy: number
  left: number
  top: number
  right: number
  bottom: number
  textWidth: number
  blockHeight: number
  lineHeight: number
  lines: string[]
  fontSize: number
  free: boolean
}

export function textFont(fontSize: number): string {
  return `600 ${fontSize}px system-ui, "PingFang SC", "Microsoft YaHei UI", "Noto Sans CJK SC", sans-serif`
}

function fontSizeOf(text: Pick<WorkshopText, 'size'> | null | undefined, W: number, H: number): number {
  const size = typeof text?.size === 'number' && Number.isFinite(text.size) ? text.size : 4
  return Math.max(10, Math.round((Math.min(W, H) * size) / 100))
}

/** Lines of a text: CR removed, split at LF, blank lines at both ends dropped. */
export function splitTextLines(text: unknown): string[] {
  const lines = String(text ?? '')
    .replace(/\r/g, '')
    .split('\n')
  let a = 0
  let b = lines.length
  while (a < b && lines[a].trim() === '') a++
  while (b > a && lines[b - 1].trim() === '') b--
  return lines.slice(a, b)
}

export function layoutText(
  text: Partial<WorkshopText> | null | undefined,
  W: number,
  H: number,
  measure: MeasureText,
): TextLayout | null {
  const lines = splitTextLines(text?.text)
  if (lines.length === 0 || !(W > 0) || !(H > 0)) return null
  const m = Math.max(6, Math.round(Math.min(W, H) * 0.035))
  const availW = Math.max(1, W - 2 * m)
  const availH = Math.max(1, H - 2 * m)
  let f = fontSizeOf(text as WorkshopText, W, H)
  const widest = (size: number) =>
    Math.max(1, ...lines.map((line) => measure(textFont(size), line === '' ? ' ' : line)))
  let textWidth = widest(f)
  if (textWidth > availW) {
    f = Math.max(8, Math.floor((f * availW) / textWidth))
    textWidth = widest(f)
  }
  let lineHeight = Math.max(1, Math.round(f * 1.26))
  let blockHeight = lineHeight * lines.length
  if (blockHeight > availH) {
    f = Math.max(8, Math.floor((f * availH) / blockHeight))
    textWidth = widest(f)
    lineHeight = Math.max(1, Math.round(f * 1.26))
    blockHeight = lineHeight * lines.length
  }
  // When a range is empty the upper bound wins.
  const within = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v))
  const free = typeof text?.x === 'number' && Number.isFinite(text.x) && typeof text?.y === 'number' && Number.isFinite(text.y)
  let cx: number
  let cy: number
  if (free) {
    cx = within(text!.x! * W, m + textWidth / 2, W - m - textWidth / 2)
    cy = within(text!.y! * H, m + blockHeight / 2, H - m - blockHeight / 2)
  } else {
    const anchor = typeof text?.position === 'string' ? text.position : 'br'
    const row = anchor[0]
    const col = anchor[1]
    cx = col === 'c' ? W / 2 : col === 'r' ? W - m - textWidth / 2 : m + textWidth / 2
    cy = row === 'm' ? H / 2 : row === 'b' ? H - m - blockHeight / 2 : m + blockHeight / 2
  }
  return {
    cx,
    cy,
    left: cx - textWidth / 2,
    top: cy - blockHeight / 2,
    right: cx + textWidth / 2,
    bottom: cy + blockHeight / 2,
    textWidth,
    blockHeight,
    lineHeight,
    lines,
    fontSize: f,
    free,
  }
}

export function isLightColor(color: unknown): boolean {
  const m = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(String(color ?? ''))
  if (!m) return false
  const [r, g, b] = [m[1], m[2], m[3]].map((h) => parseInt(h, 16))
  return (r * 299 + g * 587 + b * 114) / 1000 > 150
}

export function canvasMeasure(ctx: CanvasRenderingContext2D): MeasureText {
  return (font, line) => {
    ctx.font = font
    return ctx.measureText(line).width
  }
}

function drawText(ctx: CanvasRenderingContext2D, text: WorkshopText, W: number, H: number): void {
  const layout = layoutText(text, W, H, canvasMeasure(ctx))
  if (!layout) return
  const opacity = clamp(typeof text.opacity === 'number' && Number.isFinite(text.opacity) ? text.opacity : 0.82, 0.1, 1)
  const color = text.color || '#FFFFFF'
  ctx.save()
  ctx.globalAlpha = opacity
  ctx.fillStyle = color
  ctx.font = textFont(layout.fontSize)
  ctx.textAlign = 'center'
  ctx.textBaseline = 'middle'
  if (isLightColor(color)) {
    ctx.shadowColor = 'rgba(0, 0, 0, 0.38)'
    ctx.shadowBlur = Math.max(2, Math.round(layout.fontSize * 0.12))
    ctx.shadowOffsetX = 0
    ctx.shadowOffsetY = 1
  }
  const n = layout.lines.length
  layout.lines.forEach((line, i) => {
    ctx.fillText(line, layout.cx, layout.cy + (i - (n - 1) / 2) * layout.lineHeight)
  })
  ctx.restore()
}

export function drawItemTexts(
  ctx: CanvasRenderingContext2D,
  item: WorkshopItem,
  W: number,
  H: number,
  skipId: string | null = null,
): void {
  for (const text of textsOf(item)) {
    if (skipId && text.id === skipId) continue
    drawText(ctx, text, W, H)
  }
}

export function textPositionLabel(text: Partial<WorkshopText> | null | undefined): string {
  if (!text) return '未设置'
  if (typeof text.x === 'number' && Number.isFinite(text.x) && typeof text.y === 'number' && Number.isFinite(text.y)) {
    return '自由位置'
  }
  const anchor = text.position ?? 'br'
  return TEXT_POSITIONS.find((p) => p.value === anchor)?.label ?? ''
}

export function textSummary(text: unknown): string {
  const s = String(text ?? '')
    .replace(/\s+/g, ' ')
    .trim()
  return s || '未填写文字'
}

/** The summary cut to 16 characters followed by "…" when longer. */
export function shortTextSummary(text: unknown): string {
  const chars = Array.from(textSummary(text))
  return chars.length > 16 ? chars.slice(0, 16).join('') + '…' : chars.join('')
}

const QUICK_PANEL_W = 198
const QUICK_PANEL_H = 128

export function quickPanelPosition(
  box: { left: number; top: number; bottom: number },
  stage: { width: number; height: number },
): { left: number; top: number } {
  let top = box.top - QUICK_PANEL_H - 10
  if (top < 8) top = box.bottom + 10
  const left = clamp(box.left, 8, Math.max(8, stage.width - QUICK_PANEL_W - 8))
  top = clamp(top, 8, Math.max(8, stage.height - QUICK_PANEL_H - 8))
  return { left: Math.round(left), top: Math.round(top) }
}

/** What a key does in the text box editor: Enter commits (Shift+Enter breaks the line), Escape cancels; never while an input method composes. */
export function textEditorKey(e: {
  key: string
  isComposing?: boolean
  keyCode?: number
  shiftKey?: boolean
  ctrlKey?: boolean
  metaKey?: boolean
  altKey?: boolean
}): 'commit' | 'cancel' | null {
  if (e.isComposing || e.keyCode === 229) return null
  if (e.key === 'Escape') return 'cancel'
  if (e.key === 'Enter' && !e.shiftKey && !e.ctrlKey && !e.metaKey && !e.altKey) return 'commit'
  return null
}
