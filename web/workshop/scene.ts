// The workshop's remembered scene: one `sessions` record per account holding
// where each item came from and its edits, never image bytes. Reading checks
// the owner, the kind and the version; a record that fails is deleted.
import { failureOf, ok, type Result } from '../shell'
import { normalizeAccountKey, normalizeUserId, sameUserScope, type SessionRecord } from '../store'
import { needsRedraw } from './output'
import {
  ASPECT_PRESETS,
  BRUSH_DEFAULTS,
  TEXT_DEFAULTS,
  brushOf,
  clampCropRect,
  clampNumber,
  cropRectOf,
  defaultItemSettings,
  hasChanges,
  mosaicStrengthOf,
  nonBlankTexts,
  normalizeOutputSettings,
  orientationOf,
  outputOf,
  type TextAnchor,
  type WorkshopItem,
  type WorkshopStroke,
  type WorkshopText,
  type WorkshopToolValue,
} from './model'

export const SCENE_VERSION = 3
const SCENE_KIND = 'workshop'

interface WorkshopSceneEdit {
  crop: string
  cropMode: string
  cropRect: { x: number; y: number; w: number; h: number }
  rotate: number
  flipX: boolean
  flipY: boolean
  mosaicStrength: number
  brush: { color: string; size: number; opacity: number }
  texts: WorkshopText[]
  mosaicStrokes: WorkshopStroke[]
  brushStrokes: WorkshopStroke[]
  output: ReturnType<typeof normalizeOutputSettings>
  processed: boolean
  stashed: boolean
  exported: boolean
}

export type WorkshopSceneSource =
  | { kind: 'library'; photoId: number; name: string; mime: string; hash: string; edit?: WorkshopSceneEdit }
  | { kind: 'path'; path: string; name: string; mime: string; hash: string; edit?: WorkshopSceneEdit }

export interface WorkshopScene {
  version: number
  savedAt: number
  photos: (WorkshopSceneSource | null)[]
  activeIndex: number
  scopeIndexes: number[]
  viewMode: 'grid' | 'immersive'
  activeTool: WorkshopToolValue | null
  drawerOpen: boolean
  panels: { edit: boolean; output: boolean }
  batchCrop: boolean
  gridScrollTop: number
}

export function workshopSessionId(userId: unknown): string {
  const id = normalizeUserId(userId)
  return id === null ? 'workshop:guest' : `workshop:user-${id}`
}

const isObject = (v: unknown): v is Record<string, any> => typeof v === 'object' && v !== null && !Array.isArray(v)
const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v)

/** Strokes as stored: width and points as numbers (else 0), colour and opacity when given; empty strokes dropped. */
function normalizeStrokes(list: unknown): WorkshopStroke[] {
  if (!Array.isArray(list)) return []
  const out: WorkshopStroke[] = []
  for (const s of list) {
    if (!isObject(s) || !Array.isArray(s.pts)) continue
    const pts = s.pts.filter(isObject).map((p) => ({ x: finite(p.x) ? p.x : 0, y: finite(p.y) ? p.y : 0 }))
    if (pts.length === 0) continue
    const stroke: WorkshopStroke = { w: finite(s.w) ? s.w : 0, pts }
    if (typeof s.color === 'string' && s.color) stroke.color = s.color
    if (finite(s.opacity)) stroke.opacity = s.opacity
    out.push(stroke)
  }
  return out
}

/** Where the item came from: a library photo wins over a file path; null for pasted images. */
function sceneSourceOf(item: WorkshopItem): WorkshopSceneSource | null {
  const base = { name: item.name, mime: item.mime, hash: item.rawHash || '' }
  if (item.sourcePhotoId != null) return { kind: 'library', photoId: item.sourcePhotoId, ...base }
  if (item.sourcePath) return { kind: 'path', path: item.sourcePath, ...base }
  return null
}

function sceneEditOf(item: WorkshopItem): WorkshopSceneEdit {
  const s = item.settings
  const o = orientationOf(item)
  return {
    crop: String(s?.crop ?? 'original'),
    cropMode: s?.cropMode === 'fill' ? 'fill' : 'pad',
    cropRect: cropRectOf(item),
    rotate: o.rotate,
    flipX: o.flipX,
    flipY: o.flipY,
    mosaicStrength: mosaicStrengthOf(item),
    brush: brushOf(item),
    texts: nonBlankTexts(item).map((t) => ({
      id: t.id,
      text: t.text,
      color: t.color,
      position: t.position,
      size: t.size,
      opacity: t.opacity,
      x: t.x,
      y: t.y,
    })),
    mosaicStrokes: normalizeStrokes(item.mosaicStrokes),
    brushStrokes: normalizeStrokes(item.brushStrokes),
    output: outputOf(item),
    processed: !!item.processed,
    stashed: !!item.stashed,
    exported: !!item.exported,
  }
}

/** The scene entry of an item: its source, with its edits when it has any worth keeping. */
export function sceneEntryOf(item: WorkshopItem): WorkshopSceneSource | null {
  const src = sceneSourceOf(item)
  if (!src) return null
  if (item.stashed || item.exported || hasChanges(item)) src.edit = sceneEditOf(item)
  return src
}

const ROTATIONS = [0, 90, 180, 270]

/** Restores stored edits on an item, each value checked and clamped. */
export function applySceneEdit(item: WorkshopItem, edit: unknown, now: number = Date.now()): void {
  const e = isObject(edit) ? edit : {}
  const s = defaultItemSettings()
  s.crop = ASPECT_PRESETS.some((p) => p.value === e.crop) ? e.crop : 'original'
  s.cropMode = e.cropMode === 'fill' ? 'fill' : 'pad'
  s.cropRect = clampCropRect(e.cropRect)
  s.rotate = ROTATIONS.includes(e.rotate) ? e.rotate : 0
  s.flipX = e.flipX === true
  s.flipY = e.flipY === true
  s.mosaicStrength = clampNumber(e.mosaicStrength, 0.5, 2.5, 1)
  const b = isObject(e.brush) ? e.brush : {}
  s.brush = {
    color: typeof b.color === 'string' && b.color ? b.color : BRUSH_DEFAULTS.color,
    size: clampNumber(b.size, 1, 12, 2),
    opacity: clampNumber(b.opacity, 0.1, 1, 0.92),
  }
  const texts = Array.isArray(e.texts) ? e.texts : []
  s.texts = []
  texts.forEach((t: unknown, index: number) => {
    if (!isObject(t) || typeof t.text !== 'string' || t.text.trim() === '') return
    s.texts.push({
      ...TEXT_DEFAULTS,
      id: typeof t.id === 'string' && t.id ? t.id : `text_restored_${now.toString(36)}_${index}`,
      text: t.text,
      color: typeof t.color === 'string' && t.color ? t.color : TEXT_DEFAULTS.color,
      position: typeof t.position === 'string' && t.position ? (t.position as TextAnchor) : TEXT_DEFAULTS.position,
      size: clampNumber(t.size, 1, 20, 4),
      opacity: clampNumber(t.opacity, 0.1, 1, 0.82),
      x: finite(t.x) ? Math.min(1, Math.max(0, t.x)) : null,
      y: finite(t.y) ? Math.min(1, Math.max(0, t.y)) : null,
    })
  })
  s.output = normalizeOutputSettings(e.output)
  item.settings = s
  item.mosaicStrokes = normalizeStrokes(e.mosaicStrokes)
  item.brushStrokes = normalizeStrokes(e.brushStrokes)
  item.exported = e.exported === true
  item.stashed = e.stashed === true
  item.processed = e.processed === true || item.stashed || item.exported
  item.stashHinted = item.stashed
}

// ── the record ──

/** The slice of the sessions table the scene uses (a Dexie table satisfies it). */
export interface SessionTable {
  get(id: string): Promise<SessionRecord | undefined>
  put(record: SessionRecord): Promise<unknown>
  delete(id: string): Promise<void>
}

export interface SceneOwner {
  userId: unknown
  accountKey: unknown
}

/** The current account's scene, or null; a record of another owner, kind or version is deleted. */
export async function readWorkshopScene(table: SessionTable, owner: SceneOwner): Promise<WorkshopScene | null> {
  const id = workshopSessionId(owner.userId)
  try {
    const record = await table.get(id)
    if (!record) return null
    const payload = record.payload as Partial<WorkshopScene> | undefined
    const valid =
      sameUserScope(record.userId, record.accountKey, owner.userId, owner.accountKey) &&
      record.kind === SCENE_KIND &&
      isObject(payload) &&
      payload.version === SCENE_VERSION &&
      Array.isArray(payload.photos) &&
      payload.photos.length > 0
    if (valid) return payload as WorkshopScene
    try {
      await table.delete(typeof record.id === 'string' && record.id ? record.id : id)
    } catch (e) {
      console.warn('[PhotoWorkshop] 清理失效的编辑现场失败', e)
    }
    return null
  } catch (e) {
    console.warn('[PhotoWorkshop] 读取编辑现场失败', e)
    return null
  }
}

/** Deletes the account's record; a failure is logged and answered. */
export async function clearWorkshopSceneRecord(table: SessionTable, owner: SceneOwner): Promise<Result<void>> {
  try {
    await table.delete(workshopSessionId(owner.userId))
    return ok()
  } catch (e) {
    console.warn('[PhotoWorkshop] 清除编辑现场失败', e)
    return failureOf(e, '清除编辑现场失败')
  }
}

/**
 * Writes the scene; a scene without photos clears the record; a signed-in
 * account without a key writes nothing. A failure is logged and answered.
 */
export async function writeWorkshopScene(
  table: SessionTable,
  owner: SceneOwner,
  scene: WorkshopScene,
  now: number = Date.now(),
): Promise<Result<void>> {
  if (!Array.isArray(scene.photos) || scene.photos.length === 0) return clearWorkshopSceneRecord(table, owner)
  const userId = normalizeUserId(owner.userId)
  const accountKey = normalizeAccountKey(owner.accountKey)
  if (userId !== null && accountKey === '') return ok()
  try {
    await table.put({ id: workshopSessionId(userId), userId, accountKey: userId === null ? '' : accountKey, kind: SCENE_KIND, updatedAt: now, payload: scene })
    return ok()
  } catch (e) {
    console.warn('[PhotoWorkshop] 保存编辑现场失败', e)
    return failureOf(e, '保存编辑现场失败')
  }
}

/** The restored items whose previews are drawn again: every one that needs redrawing, stashed or not. */
export function previewsToRebuild<T extends WorkshopItem>(items: readonly T[]): T[] {
  return items.filter((i) => needsRedraw(i))
}
