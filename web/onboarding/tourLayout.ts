// Where the tour puts its spotlight and its bubble: beside the target on the
// first side where the bubble fits inside the window (less a margin), else on
// the side that overflows least, pulled back inside; centred without a target.
// The window's area is what lies below the title bar (`topInset`).

export const TOUR_BUBBLE_WIDTH = 320
export const TOUR_BUBBLE_MIN_WIDTH = 220
export const TOUR_GAP = 14
export const TOUR_MARGIN = 16
export const TOUR_SPOT_PADDING = 6
export const TOUR_ASSUMED_BUBBLE_HEIGHT = 190
export const TOUR_DONE_DELAY_MS = 220

export type TourPlacement = 'center' | 'right' | 'bottom' | 'top' | 'left'

export interface Box {
  top: number
  left: number
  width: number
  height: number
}

export interface TourLayout {
  spotlight: Box | null
  placement: TourPlacement
  top: number
  left: number
  width: number
}

export interface TourLayoutInput {
  viewportWidth: number
  viewportHeight: number
  /** The bubble's measured height, or null before it exists. */
  bubbleHeight: number | null
  /** The target's box, or null when there is none. */
  target: Box | null
  /** The height of the title bar drawn over the top of the window (0 without one). */
  topInset?: number
}

const clamp = (v: number, lo: number, hi: number) => Math.min(Math.max(v, lo), Math.max(lo, hi))

export function bubbleWidth(viewportWidth: number): number {
  return Math.min(TOUR_BUBBLE_WIDTH, Math.max(TOUR_BUBBLE_MIN_WIDTH, viewportWidth - 2 * TOUR_MARGIN))
}

export function layoutTour({ viewportWidth: W, viewportHeight: H, bubbleHeight, target, topInset = 0 }: TourLayoutInput): TourLayout {
  const Bw = bubbleWidth(W)
  const Bh = bubbleHeight ?? TOUR_ASSUMED_BUBBLE_HEIGHT
  const M = TOUR_MARGIN
  const inset = Math.max(0, topInset)
  const minY = inset + M
  if (!target) {
    return {
      spotlight: null,
      placement: 'center',
      top: Math.round(clamp(inset + (H - inset - Bh) / 2, minY, H - Bh - M)),
      left: Math.round(clamp((W - Bw) / 2, M, W - Bw - M)),
      width: Bw,
    }
  }
  const p = TOUR_SPOT_PADDING
  const spot: Box = {
    top: Math.round(target.top - p),
    left: Math.round(target.left - p),
    width: Math.round(target.width + 2 * p),
    height: Math.round(target.height + 2 * p),
  }
  const right = spot.left + spot.width
  const bottom = spot.top + spot.height
  const midX = spot.left + spot.width / 2
  const midY = spot.top + spot.height / 2
  const candidates: Array<{ placement: TourPlacement; x: number; y: number }> = [
    { placement: 'right', x: right + TOUR_GAP, y: midY - Bh / 2 },
    { placement: 'bottom', x: midX - Bw / 2, y: bottom + TOUR_GAP },
    { placement: 'top', x: midX - Bw / 2, y: spot.top - Bh - TOUR_GAP },
    { placement: 'left', x: spot.left - Bw - TOUR_GAP, y: midY - Bh / 2 },
  ]
  const overflow = (c: { x: number; y: number }) =>
    Math.max(0, M - c.x) + Math.max(0, minY - c.y) + Math.max(0, c.x + Bw - (W - M)) + Math.max(0, c.y + Bh - (H - M))
  const fitting = candidates.find((c) => overflow(c) === 0)
  let chosen = fitting
  if (!chosen) {
    chosen = candidates.reduce((best, c) => (overflow(c) < overflow(best) ? c : best))
    chosen = { ...chosen, x: clamp(chosen.x, M, W - Bw - M), y: clamp(chosen.y, minY, H - Bh - M) }
  }
  return { spotlight: spot, placement: chosen.placement, top: Math.round(chosen.y), left: Math.round(chosen.x), width: Bw }
}

/** The box of the first element matching the selector, or null (no match, an invalid selector, an empty box). */
export function targetBox(root: ParentNode, selector: string): Box | null {
  let el: Element | null
  try {
    el = root.querySelector(selector)
  } catch {
    console.warn('[OnboardingTour] 无效的选择器：', selector)
    return null
  }
  if (!el) return null
  const r = el.getBoundingClientRect()
  if (r.width <= 0 && r.height <= 0) return null
  return { top: r.top, left: r.left, width: r.width, height: r.height }
}
