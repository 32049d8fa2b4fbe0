// Crop frame geometry: hit-testing, the drag state machine, and how the crop
// rectangle turns with rotations and flips. Also the stage's fitted size.
import { clamp, clampCropRect, isFullCrop, type CropRect } from './model'

type CropPart = 'nw' | 'ne' | 'se' | 'sw' | 'n' | 's' | 'e' | 'w' | 'move' | 'outside'
type CropDragMode = CropPart | 'new'

export const STAGE_CURSORS: Readonly<Record<CropPart, string>> = Object.freeze({
  nw: 'nwse-resize',
  se: 'nwse-resize',
  ne: 'nesw-resize',
  sw: 'nesw-resize',
  n: 'ns-resize',
  s: 'ns-resize',
  e: 'ew-resize',
  w: 'ew-resize',
  move: 'move',
  outside: 'crosshair',
})

const MIN_CROP_SIDE = 0.04

export interface Point {
  x: number
  y: number
}

export function cropHandleZone(stageWidth: number, stageHeight: number): { tx: number; ty: number } {
  const t = (side: number) => clamp(side > 0 ? 18 / side : 0.12, 0.012, 0.12)
  return { tx: t(stageWidth), ty: t(stageHeight) }
}

export function cropHitTest(p: Point, r: CropRect, tol: { tx: number; ty: number }): CropPart {
  const left = r.x
  const right = r.x + r.w
  const top = r.y
  const bottom = r.y + r.h
  if (p.x < left - tol.tx || p.x > right + tol.tx || p.y < top - tol.ty || p.y > bottom + tol.ty) return 'outside'
  const nl = Math.abs(p.x - left) <= tol.tx
  const nr = Math.abs(p.x - right) <= tol.tx
  const nt = Math.abs(p.y - top) <= tol.ty
  const nb = Math.abs(p.y - bottom) <= tol.ty
  if (nl && nt) return 'nw'
  if (nr && nt) return 'ne'
  if (nr && nb) return 'se'
  if (nl && nb) return 'sw'
  if (nl) return 'w'
  if (nr) return 'e'
  if (nt) return 'n'
  if (nb) return 's'
  return 'move'
}

export interface CropDrag {
  mode: CropDragMode
  start: CropRect
  anchor: Point
  active: boolean
  moved: boolean
}

export function startCropDrag(p: Point, rect: CropRect, tol: { tx: number; ty: number }): CropDrag {
  let mode: CropDragMode = cropHitTest(p, rect, tol)
  if (mode === 'move' && isFullCrop(rect)) mode = 'outside'
  return { mode, start: { ...rect }, anchor: { ...p }, active: mode !== 'outside', moved: false }
}

const differs = (a: CropRect, b: CropRect) =>
  Math.abs(a.x - b.x) > 0.0001 || Math.abs(a.y - b.y) > 0.0001 || Math.abs(a.w - b.w) > 0.0001 || Math.abs(a.h - b.h) > 0.0001

/**
 * One pointer move of a crop drag. `p` is in fractions of the stage, `stage`
 * its size in CSS pixels (for the 5 px start threshold of a new frame).
 * Returns the rectangle to store, or null when nothing changes.
 */
export function dragCropRect(drag: CropDrag, p: Point, current: CropRect, stage: { width: number; height: number }): CropRect | null {
  if (!drag.active) {
    const dx = (p.x - drag.anchor.x) * stage.width
    const dy = (p.y - drag.anchor.y) * stage.height
    if (Math.hypot(dx, dy) < 5) return null
    drag.active = true
    drag.mode = 'new'
  }
  const s = drag.start
  let next: CropRect
  if (drag.mode === 'new') {
    next = {
      x: Math.min(drag.anchor.x, p.x),
      y: Math.min(drag.anchor.y, p.y),
      w: Math.abs(p.x - drag.anchor.x),
      h: Math.abs(p.y - drag.anchor.y),
    }
  } else if (drag.mode === 'move') {
    next = { x: s.x + (p.x - drag.anchor.x), y: s.y + (p.y - drag.anchor.y), w: s.w, h: s.h }
  } else {
    let left = s.x
    let right = s.x + s.w
    let top = s.y
    let bottom = s.y + s.h
    const mode = drag.mode
    if (mode.includes('w')) left = Math.min(p.x, right - MIN_CROP_SIDE)
    if (mode.includes('e')) right = Math.max(p.x, left + MIN_CROP_SIDE)
    if (mode.includes('n')) top = Math.min(p.y, bottom - MIN_CROP_SIDE)
    if (mode.includes('s')) bottom = Math.max(p.y, top + MIN_CROP_SIDE)
    left = clamp(left, 0, 1)
    right = clamp(right, 0, 1)
    top = clamp(top, 0, 1)
    bottom = clamp(bottom, 0, 1)
    next = { x: left, y: top, w: right - left, h: bottom - top }
  }
  const clamped = clampCropRect(next)
  if (!differs(clamped, current)) return null
  drag.moved = true
  return clamped
}

/** True when the finished drag should be recorded (moved and different from where it started). */
export function cropDragChanged(drag: CropDrag, final: CropRect): boolean {
  return drag.moved && differs(final, drag.start)
}

// ── rotation and flips ────────────────────────────────────────────────────

/** New stored rotation for a turn of `a` degrees (±90): mirrored once, the stored angle turns the other way. */
export function nextRotation(rotate: number, a: 90 | -90, flipX: boolean, flipY: boolean): number {
  const step = flipX !== flipY ? -a : a
  return (((rotate + step) % 360) + 360) % 360
}

export function rotateCropRect(r: CropRect, a: 90 | -90): CropRect {
  return a === 90
    ? { x: 1 - (r.y + r.h), y: r.x, w: r.h, h: r.w }
    : { x: r.y, y: 1 - (r.x + r.w), w: r.h, h: r.w }
}

export function flipCropRect(r: CropRect, axis: 'x' | 'y'): CropRect {
  return axis === 'x' ? { ...r, x: 1 - (r.x + r.w) } : { ...r, y: 1 - (r.y + r.h) }
}

// ── stage size ────────────────────────────────────────────────────────────

/** The stage's pixel size inside a host box of the given client size for an aspect (width / height). */
export function fitStageSize(hostWidth: number, hostHeight: number, aspect: number): { width: number; height: number } {
  const boxW = Math.max(120, hostWidth - 112)
  const boxH = Math.max(120, hostHeight - 48)
  const a = aspect > 0 && Number.isFinite(aspect) ? aspect : 1
  let w = boxW
  let h = w / a
  if (h > boxH) {
    h = boxH
    w = h * a
  }
  return { width: Math.max(1, Math.round(w)), height: Math.max(1, Math.round(h)) }
}

/** Crop frame label: the crop in pixels of the oriented image. */
export function cropSizeLabel(rect: CropRect, orientedWidth: number, orientedHeight: number): string {
  const w = Math.max(1, Math.round(orientedWidth * rect.w))
  const h = Math.max(1, Math.round(orientedHeight * rect.h))
  return `${w}×${h}`
}
