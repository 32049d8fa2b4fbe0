// Output format and size of an item, and the texts derived from them.
import {
  aspectPresetOf,
  cropRectOf,
  extensionOf,
  fitModeOf,
  hasOutputChanges,
  hasPixelEdits,
  orientationOf,
  outputFormatEntry,
  outputOf,
  type AspectPreset,
  type CropRect,
  type WorkshopItem,
} from './model'
import { imageMimeOfName } from '../store'

export interface OutputFormatDescriptor {
  value: string
  label: string
  ext: string
  mime: string
  original: boolean
  converted: boolean
}

interface OutputSize {
  width: number
  height: number
  preset: AspectPreset
  cropWidth: number
  cropHeight: number
  orientedWidth: number
  orientedHeight: number
  ratioApplied: boolean
  cropApplied: boolean
  limited: boolean
}

type SizedItem = Pick<WorkshopItem, 'width' | 'height'> & Partial<WorkshopItem>

export function orientedSizeOf(item: SizedItem): { width: number; height: number } {
  const w = Math.max(1, Math.round(Number(item.width) || 0))
  const h = Math.max(1, Math.round(Number(item.height) || 0))
  const { rotate } = orientationOf(item)
  return rotate === 90 || rotate === 270 ? { width: h, height: w } : { width: w, height: h }
}

function cropPixels(item: SizedItem, rect: CropRect = cropRectOf(item)) {
  const o = orientedSizeOf(item)
  return {
    x: rect.x * o.width,
    y: rect.y * o.height,
    width: Math.max(1, Math.round(o.width * rect.w)),
    height: Math.max(1, Math.round(o.height * rect.h)),
  }
}

/** Scales both sides so that the larger one is at most `limit` (rounded, at least 1). */
function capLongEdge(width: number, height: number, limit: number): { width: number; height: number; limited: boolean } {
  const larger = Math.max(width, height)
  if (!(limit > 0) || larger <= limit) return { width, height, limited: false }
  const k = limit / larger
  return { width: Math.max(1, Math.round(width * k)), height: Math.max(1, Math.round(height * k)), limited: true }
}

export function outputSizeOf(item: SizedItem, longEdgeOverride?: number): OutputSize {
  const oriented = orientedSizeOf(item)
  const crop = cropPixels(item)
  const preset = aspectPresetOf(item.settings?.crop)
  let width = crop.width
  let height = crop.height
  let ratioApplied = false
  let cropApplied = false
  if (preset.frame) {
    const f = Math.min(1, crop.width / preset.frame.w, crop.height / preset.frame.h)
    width = Math.max(1, Math.round(preset.frame.w * f))
    height = Math.max(1, Math.round(preset.frame.h * f))
    ratioApplied = true
    cropApplied = fitModeOf(item.settings?.cropMode) === 'fill'
  }
  const limit = longEdgeOverride !== undefined ? longEdgeOverride : outputOf(item).longEdge
  const capped = capLongEdge(width, height, limit)
  return {
    width: capped.width,
    height: capped.height,
    preset: preset.value,
    cropWidth: crop.width,
    cropHeight: crop.height,
    orientedWidth: oriented.width,
    orientedHeight: oriented.height,
    ratioApplied,
    cropApplied,
    limited: capped.limited,
  }
}

export function outputSizeText(size: { width: number; height: number }): string {
  return `${size.width}×${size.height}`
}

function longEdgeShrinks(item: SizedItem): boolean {
  if (!(outputOf(item).longEdge > 0)) return false
  const size = outputSizeOf(item)
  const o = orientedSizeOf(item)
  return size.width < o.width || size.height < o.height
}

export function needsRedraw(item: SizedItem): boolean {
  return hasPixelEdits(item) || longEdgeShrinks(item)
}

export function outputFormatOf(item: SizedItem & { name?: string }): OutputFormatDescriptor {
  const chosen = outputOf(item).format
  if (chosen !== 'original') {
    const e = outputFormatEntry(chosen)
    return { value: e.value, label: e.label, ext: e.ext, mime: e.mime, original: false, converted: false }
  }
  let ext = extensionOf(item.name)
  if (ext === 'jpeg' || ext === '') ext = 'jpg'
  const mime = imageMimeOfName(`x.${ext}`) || 'image/jpeg'
  if (!needsRedraw(item) || ext === 'jpg' || ext === 'png' || ext === 'webp') {
    return { value: 'original', label: '原始', ext, mime, original: true, converted: false }
  }
  return { value: 'original', label: '原始', ext: 'png', mime: 'image/png', original: true, converted: true }
}

export function formatWorkshopSize(bytes: unknown): string {
  const n = Number(bytes)
  if (!Number.isFinite(n) || n <= 0) return '0 KB'
  if (n < 1024) return `${n} B`
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(1)} KB`
  return `${(n / 1024 / 1024).toFixed(2)} MB`
}

export function itemStatusText(item: SizedItem): string {
  let text = '输出 ' + outputSizeText(outputSizeOf(item))
  if (item.exported) text += ' · 已导出到相册或本机'
  else if (item.stashed) text += ' · 修改已暂存，尚未导出'
  else if (hasPixelEdits(item)) text += ' · 已编辑，尚未保存'
  else if (hasOutputChanges(item)) text += ' · 输出设置已修改，尚未保存'
  else if (!item.processed) text += ' · 还没处理'
  return text
}

export function outputSpecLabel(item: SizedItem): string {
  const o = outputOf(item)
  if (o.format === 'original') return '原始格式'
  const e = outputFormatEntry(o.format)
  return e.label + ' · ' + (o.format === 'png' ? '无损' : `${Math.round(o.quality * 100)}%`)
}

/** Head summary of the output panel: one label, "按每张设置" for several, "原始格式" for none. */
export function outputSummaryOf(items: readonly SizedItem[]): string {
  const labels = [...new Set(items.map(outputSpecLabel))]
  if (labels.length === 0) return '原始格式'
  return labels.length === 1 ? labels[0] : '按每张设置'
}
