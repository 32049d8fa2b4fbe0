// Workshop items and their settings: constants, defaults, clamping readers,
// change predicates and the two writers every setter goes through.

export type AspectPreset = 'original' | '1:1' | '3:4' | '9:16' | '16:9'
export type FitMode = 'pad' | 'fill'
export type OutputFormat = 'original' | 'jpeg' | 'png' | 'webp'
export type TextAnchor = 'tl' | 'tc' | 'tr' | 'ml' | 'mc' | 'mr' | 'bl' | 'bc' | 'br'
export type WorkshopToolValue = 'crop' | 'mosaic' | 'watermark' | 'brush' | 'collage'

export interface CropRect {
  x: number
  y: number
  w: number
  h: number
}

export interface WorkshopText {
  id: string
  text: string
  color: string
  position: TextAnchor | 'custom'
  size: number
  opacity: number
  x: number | null
  y: number | null
}

interface StrokePoint {
  x: number
  y: number
}

export interface WorkshopStroke {
  w: number
  pts: StrokePoint[]
  color?: string
  opacity?: number
}

export interface BrushStyle {
  color: string
  size: number
  opacity: number
}

export interface WorkshopOutputSettings {
  format: OutputFormat
  quality: number
  longEdge: number
  stripMetadata: boolean
}

export interface WorkshopItemSettings {
  texts: WorkshopText[]
  crop: AspectPreset
  cropMode: FitMode
  cropRect: CropRect
  rotate: number
  flipX: boolean
  flipY: boolean
  mosaicStrength: number
  brush: BrushStyle
  output: WorkshopOutputSettings
  watermark?: Partial<WorkshopText>
}

export interface WorkshopNote {
  date: string
  location: string
  people: string
  event: string
}

export interface WorkshopItem {
  id: string
  name: string
  url: string
  size: number
  rawSize?: number
  width: number
  height: number
  mime: string
  rawHash: string
  mosaicStrokes: WorkshopStroke[]
  brushStrokes: WorkshopStroke[]
  settings: WorkshopItemSettings
  selected: boolean
  processed: boolean
  stashed: boolean
  exported: boolean
  stashHinted: boolean
  previewUrl: string
  sourcePath: string | null
  sourcePhotoId: number | null
  sourceAlbumIds: number[]
  note: WorkshopNote | null
  /** The source bytes as a Blob when the item keeps them that way (thumbnail shown on tiles). */
  blob?: Blob | null
  /** SHA-256 of the source bytes as read (when known; `rawHash` may be a library photo's own). */
  sourceHash?: string
  /** Small copies for tiles and the stage (object URLs or the host's copies); the output always uses the source. */
  thumbUrl?: string
  displayUrl?: string
  displayBlob?: Blob
}

export interface WorkshopProgress {
  current: number
  total: number
  stage: string
}

export const IDLE_PROGRESS: Readonly<WorkshopProgress> = Object.freeze({ current: 0, total: 0, stage: '' })

interface AspectPresetEntry {
  value: AspectPreset
  label: string
  frame: { w: number; h: number } | null
  hint: string
}

export const ASPECT_PRESETS: readonly AspectPresetEntry[] = Object.freeze([
  { value: 'original', label: '原始', frame: null, hint: '按裁剪框自身的长宽输出，不补边也不裁切' },
  { value: '1:1', label: '1:1', frame: { w: 1080, h: 1080 }, hint: '方形：头像 / 小红书' },
  { value: '3:4', label: '3:4', frame: { w: 1080, h: 1440 }, hint: '竖版：朋友圈' },
  { value: '9:16', label: '9:16', frame: { w: 1080, h: 1920 }, hint: '竖屏：短视频封面' },
  { value: '16:9', label: '16:9', frame: { w: 1920, h: 1080 }, hint: '横屏：视频封面 / 壁纸' },
])

export const FIT_MODES: readonly { value: FitMode; label: string }[] = Object.freeze([
  { value: 'pad', label: '补边留白' },
  { value: 'fill', label: '裁切填满' },
])

interface OutputFormatEntry {
  value: OutputFormat
  label: string
  ext: string
  mime: string
}

export const OUTPUT_FORMATS: readonly OutputFormatEntry[] = Object.freeze([
  { value: 'original', label: '原始', ext: '', mime: '' },
  { value: 'jpeg', label: 'JPG', ext: 'jpg', mime: 'image/jpeg' },
  { value: 'png', label: 'PNG', ext: 'png', mime: 'image/png' },
  { value: 'webp', label: 'WebP', ext: 'webp', mime: 'image/webp' },
])

export const LONG_EDGE_OPTIONS: readonly { value: number; label: string }[] = Object.freeze([
  { value: 0, label: '原尺寸' },
  { value: 1080, label: '1080' },
  { value: 2048, label: '2048' },
  { value: 4096, label: '4096' },
])

export const DEFAULT_OUTPUT: Readonly<WorkshopOutputSettings> = Object.freeze({
  format: 'original',
  quality: 0.8,
  longEdge: 0,
  stripMetadata: false,
})

export const BRUSH_DEFAULTS: Readonly<BrushStyle> = Object.freeze({ color: '#E5484D', size: 2, opacity: 0.92 })

export const BRUSH_COLORS: readonly { value: string; label: string }[] = Object.freeze([
  { value: '#E5484D', label: '红色' },
  { value: '#F5A524', label: '橙色' },
  { value: '#2F9E6E', label: '绿色' },
  { value: '#4C8DFF', label: '蓝色' },
  { value: '#FFFFFF', label: '白色' },
  { value: '#111114', label: '黑色' },
])

export const TEXT_COLORS: readonly { value: string; label: string }[] = Object.freeze([
  { value: '#FFFFFF', label: '白色' },
  { value: '#111114', label: '黑色' },
  { value: '#4C8DFF', label: '蓝色' },
  { value: '#FFD166', label: '暖黄' },
])

export const TEXT_DEFAULTS: Readonly<Omit<WorkshopText, 'id'>> = Object.freeze({
  text: '',
  color: '#FFFFFF',
  position: 'br',
  size: 4,
  opacity: 0.82,
  x: null,
  y: null,
})

export const TEXT_POSITIONS: readonly { value: TextAnchor; label: string }[] = Object.freeze([
  { value: 'tl', label: '左上' },
  { value: 'tc', label: '上中' },
  { value: 'tr', label: '右上' },
  { value: 'ml', label: '左中' },
  { value: 'mc', label: '居中' },
  { value: 'mr', label: '右中' },
  { value: 'bl', label: '左下' },
  { value: 'bc', label: '下中' },
  { value: 'br', label: '右下' },
])

interface WorkshopToolEntry {
  key: string
  value: WorkshopToolValue
  label: string
  hint: string
  tip: string
}

export const WORKSHOP_TOOLS: readonly WorkshopToolEntry[] = Object.freeze([
  {
    key: '1',
    value: 'crop',
    label: '裁剪',
    hint: '拖框取景 · 舞台左下角有旋转箭头',
    tip: '拖动选框裁剪：框内移动 · 四角 / 四边改大小 · 框外拖出新框 · 暗房左下角箭头转图',
  },
  { key: '2', value: 'mosaic', label: '打码', hint: '在图上按住拖动涂抹', tip: '按住鼠标拖动打码 · 可调笔刷与强度' },
  {
    key: '3',
    value: 'watermark',
    label: '文字',
    hint: '在画面上直接加字 / 拖动',
    tip: '点「添加文字」直接在画面上打字 · 回车确认 · 拖字挪位置 · 悬停出现 × 与快捷面板',
  },
  { key: '4', value: 'brush', label: '画笔', hint: '手写标注 / 圈重点', tip: '按住拖动写字 / 圈重点' },
  { key: '5', value: 'collage', label: '拼图', hint: '把 2–4 张拼成一张', tip: '右侧选布局，点右下角「导出拼图」' },
])

export const UNDO_LIMIT = 60
export const DEFAULT_COALESCE_MS = 700

// ── small value helpers ───────────────────────────────────────────────────

const isObject = (v: unknown): v is Record<string, any> => v !== null && typeof v === 'object' && !Array.isArray(v)
const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null)

export function clamp(value: number, min: number, max: number): number {
  return Math.min(max, Math.max(min, value))
}

/** A number clamped to min..max, or the fallback when the value is not a finite number. */
export function clampNumber(value: unknown, min: number, max: number, fallback: number): number {
  const n = num(value)
  return n === null ? fallback : clamp(n, min, max)
}

// ── defaults ──────────────────────────────────────────────────────────────

export function fullCropRect(): CropRect {
  return { x: 0, y: 0, w: 1, h: 1 }
}

export function defaultItemSettings(): WorkshopItemSettings {
  return {
    texts: [],
    crop: 'original',
    cropMode: 'pad',
    cropRect: fullCropRect(),
    rotate: 0,
    flipX: false,
    flipY: false,
    mosaicStrength: 1,
    brush: { ...BRUSH_DEFAULTS },
    output: { ...DEFAULT_OUTPUT },
  }
}

export function normalizeOutputSettings(value: unknown): WorkshopOutputSettings {
  const o = isObject(value) ? value : {}
  const format = OUTPUT_FORMATS.some((f) => f.value === o.format) ? (o.format as OutputFormat) : 'original'
  const quality = clampNumber(o.quality, 0.1, 1, 0.8)
  const longEdge = LONG_EDGE_OPTIONS.some((e) => e.value === o.longEdge) ? (o.longEdge as number) : 0
  return { format, quality, longEdge, stripMetadata: o.stripMetadata === true }
}

export function outputFormatEntry(value: unknown): OutputFormatEntry {
  return OUTPUT_FORMATS.find((f) => f.value === value) ?? OUTPUT_FORMATS[0]
}

export function aspectPresetOf(value: unknown): AspectPresetEntry {
  return ASPECT_PRESETS.find((p) => p.value === value) ?? ASPECT_PRESETS[0]
}

export function fitModeOf(value: unknown): FitMode {
  return value === 'fill' ? 'fill' : 'pad'
}

// ── readers ───────────────────────────────────────────────────────────────

type ItemLike = { settings?: Partial<WorkshopItemSettings> | null; mosaicStrokes?: unknown; brushStrokes?: unknown } | null | undefined

const settingsOf = (item: ItemLike): Record<string, any> => (isObject(item?.settings) ? (item!.settings as any) : {})

export function clampCropRect(rect: unknown): CropRect {
  const r = isObject(rect) ? rect : {}
  const w = clampNumber(r.w, 0.04, 1, 1)
  const h = clampNumber(r.h, 0.04, 1, 1)
  const x = clampNumber(r.x, 0, 1 - w, 0)
  const y = clampNumber(r.y, 0, 1 - h, 0)
  return { x, y, w, h }
}

export function cropRectOf(item: ItemLike): CropRect {
  return clampCropRect(settingsOf(item).cropRect)
}

export function isFullCrop(rect: CropRect): boolean {
  return rect.w >= 0.999 && rect.h >= 0.999 && rect.x <= 0.0005 && rect.y <= 0.0005
}

export interface Orientation {
  rotate: 0 | 90 | 180 | 270
  flipX: boolean
  flipY: boolean
}

export function orientationOf(item: ItemLike): Orientation {
  const s = settingsOf(item)
  const rotate = [0, 90, 180, 270].includes(s.rotate) ? s.rotate : 0
  return { rotate, flipX: Boolean(s.flipX), flipY: Boolean(s.flipY) }
}

export function clampMosaicStrength(value: unknown): number {
  return clampNumber(value, 0.5, 2.5, 1)
}

export function mosaicStrengthOf(item: ItemLike): number {
  return clampMosaicStrength(settingsOf(item).mosaicStrength)
}

export function brushOf(item: ItemLike): BrushStyle {
  const b = isObject(settingsOf(item).brush) ? settingsOf(item).brush : {}
  return {
    color: typeof b.color === 'string' && b.color ? b.color : BRUSH_DEFAULTS.color,
    size: clampNumber(b.size, 1, 12, BRUSH_DEFAULTS.size),
    opacity: clampNumber(b.opacity, 0.1, 1, BRUSH_DEFAULTS.opacity),
  }
}

export const isBlankText = (t: { text?: unknown } | null | undefined): boolean => String(t?.text ?? '').trim() === ''

/** The text boxes of an item; an older single `watermark` reads as one box. */
export function textsOf(item: ItemLike): WorkshopText[] {
  const s = settingsOf(item)
  if (Array.isArray(s.texts)) return s.texts
  if (isObject(s.watermark) && !isBlankText(s.watermark)) {
    return [{ ...TEXT_DEFAULTS, ...(s.watermark as Partial<WorkshopText>), id: 'text_legacy' } as WorkshopText]
  }
  return []
}

export function nonBlankTexts(item: ItemLike): WorkshopText[] {
  return textsOf(item).filter((t) => !isBlankText(t))
}

export function outputOf(item: ItemLike): WorkshopOutputSettings {
  return normalizeOutputSettings(settingsOf(item).output)
}

// ── change predicates ─────────────────────────────────────────────────────

const listLength = (v: unknown): number => (Array.isArray(v) ? v.length : 0)

export function hasCrop(item: ItemLike): boolean {
  return aspectPresetOf(settingsOf(item).crop).value !== 'original' || !isFullCrop(cropRectOf(item))
}

export function hasOrientation(item: ItemLike): boolean {
  const o = orientationOf(item)
  return o.rotate !== 0 || o.flipX || o.flipY
}

export function hasTexts(item: ItemLike): boolean {
  return nonBlankTexts(item).length > 0
}

export function hasPixelEdits(item: ItemLike): boolean {
  return (
    listLength(item?.mosaicStrokes) > 0 ||
    listLength(item?.brushStrokes) > 0 ||
    hasTexts(item) ||
    hasCrop(item) ||
    hasOrientation(item)
  )
}

export function hasOutputChanges(item: ItemLike): boolean {
  const o = outputOf(item)
  return (
    o.format !== DEFAULT_OUTPUT.format ||
    o.longEdge !== DEFAULT_OUTPUT.longEdge ||
    o.stripMetadata !== DEFAULT_OUTPUT.stripMetadata ||
    Math.abs(o.quality - DEFAULT_OUTPUT.quality) > 0.000001
  )
}

export function hasChanges(item: ItemLike): boolean {
  return hasPixelEdits(item) || hasOutputChanges(item)
}

// ── writers ───────────────────────────────────────────────────────────────

const sameOutput = (a: Record<string, unknown>, b: WorkshopOutputSettings) =>
  a.format === b.format && a.quality === b.quality && a.longEdge === b.longEdge && a.stripMetadata === b.stripMetadata

/** Fills whatever an item's settings lack and returns them; every writer calls it first. */
export function ensureItemSettings(item: { settings?: any }): WorkshopItemSettings {
  if (!isObject(item.settings)) item.settings = defaultItemSettings()
  const s = item.settings as Record<string, any>
  if (!Array.isArray(s.texts)) {
    s.texts = textsOf(item as ItemLike).map((t) => ({ ...t }))
  }
  if ('watermark' in s) delete s.watermark
  if (typeof s.crop !== 'string') s.crop = 'original'
  if (typeof s.cropMode !== 'string') s.cropMode = 'pad'
  if (!isObject(s.cropRect)) s.cropRect = fullCropRect()
  if (!isObject(s.brush)) s.brush = { ...BRUSH_DEFAULTS }
  if (num(s.rotate) === null) s.rotate = 0
  if (num(s.mosaicStrength) === null) s.mosaicStrength = 1
  if (typeof s.flipX !== 'boolean') s.flipX = false
  if (typeof s.flipY !== 'boolean') s.flipY = false
  const normalized = normalizeOutputSettings(s.output)
  if (!isObject(s.output) || !sameOutput(s.output, normalized)) s.output = normalized
  return s as WorkshopItemSettings
}

/** Called after every change of an item: an item without changes loses its stash and preview. */
export function markItemChanged(item: WorkshopItem | null | undefined): void {
  if (!item || hasChanges(item)) return
  item.stashed = false
  item.stashHinted = false
  item.processed = item.exported
  item.previewUrl = ''
}

/** A new item with fresh default settings, no strokes and every flag off. */
export function createWorkshopItem(
  init: Pick<WorkshopItem, 'id' | 'name' | 'url' | 'size' | 'width' | 'height' | 'mime' | 'rawHash'> & Partial<WorkshopItem>,
): WorkshopItem {
  return {
    mosaicStrokes: [],
    brushStrokes: [],
    settings: defaultItemSettings(),
    selected: false,
    processed: false,
    stashed: false,
    exported: false,
    stashHinted: false,
    previewUrl: '',
    sourcePath: null,
    sourcePhotoId: null,
    sourceAlbumIds: [],
    note: null,
    ...init,
  }
}

/** A deep enough copy of settings for undo snapshots. */
export function snapshotSettings(item: ItemLike): WorkshopItemSettings {
  const s = settingsOf(item)
  return {
    ...(s as WorkshopItemSettings),
    texts: textsOf(item).map((t) => ({ ...t })),
    cropRect: cropRectOf(item),
    brush: isObject(s.brush) ? { ...(s.brush as BrushStyle) } : { ...BRUSH_DEFAULTS },
    output: isObject(s.output) ? { ...(s.output as WorkshopOutputSettings) } : { ...DEFAULT_OUTPUT },
  }
}

/** "text_" + time in base 36 + "_" + counter, or the item id form "pw_" + counter + "_" + time. */
export function createIdMaker(prefix: 'pw' | 'text', now: () => number = Date.now) {
  let counter = 0
  return () => {
    counter += 1
    const t = now().toString(36)
    return prefix === 'pw' ? `pw_${counter}_${t}` : `text_${t}_${counter}`
  }
}

export function extensionOf(name: unknown): string {
  const text = String(name ?? '')
  const base = text.slice(Math.max(text.lastIndexOf('/'), text.lastIndexOf('\\')) + 1)
  const dot = base.lastIndexOf('.')
  return dot > 0 ? base.slice(dot + 1).toLowerCase() : ''
}
