// The workshop's remembered scene: one `sessions` record per account holding
// where each item came from and its edits, never image bytes. Reading checks
// the owner, the kind and the version; a record that fails is deleted.
import { failureOf, isHostCopyUrl, ok, type Result } from '../shell'
import {
  normalizeAccountKey,
  normalizeUserId,
  readSessions,
  sameUserScope,
  writeSessions,
  type AppDb,
  type SessionRecord,
} from '../store'
import { needsRedraw } from './output'
import { workshopIdentity } from './identity'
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
const JOURNAL_KIND = 'workshop-journal'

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

/**
 * The host's copies of a picture read from its file, and what it found:
 * with them an item is shown again at once, before its file is read.
 */
export interface WorkshopScenePicture {
  /** SHA-256 of the file's bytes, which the copies were made of */
  hash: string
  size: number
  width: number
  height: number
  tile: string
  stage: string
}

export type WorkshopSceneSource =
  | { kind: 'library'; photoId: number; name: string; mime: string; hash: string; edit?: WorkshopSceneEdit; picture?: WorkshopScenePicture }
  | { kind: 'path'; path: string; name: string; mime: string; hash: string; edit?: WorkshopSceneEdit; picture?: WorkshopScenePicture }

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
  /**
   * The number of this write. Every write of the scene, whole or a journal
   * record, takes a number above all before it: the journal records numbered
   * above the scene's were written after it; those at or below it are in it.
   */
  seq?: number
  /** The older form: a name for the whole write, which its journal records carried. Read, no longer written. */
  journal?: string
}

/** Items added to the scene since the write before, in order. */
export interface SceneJournalPayload {
  version: number
  seq: number
  photos: (WorkshopSceneSource | null)[]
  /** The older form: the name of the whole write the record followed. */
  journal?: string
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

const SHA256 = /^[0-9a-f]{64}$/
const positive = (v: unknown): v is number => finite(v) && v > 0

/** The picture part of a scene entry when it is whole, else null. */
export function scenePictureOf(entry: unknown): WorkshopScenePicture | null {
  const p = isObject(entry) ? entry.picture : null
  if (!isObject(p)) return null
  if (typeof p.hash !== 'string' || !SHA256.test(p.hash) || !isHostCopyUrl(p.tile) || !isHostCopyUrl(p.stage)) return null
  if (!finite(p.size) || p.size < 0 || !positive(p.width) || !positive(p.height)) return null
  return { hash: p.hash, size: p.size, width: p.width, height: p.height, tile: p.tile, stage: p.stage }
}

/** The host's copies of an item read from its file (not from bytes held in the page). */
function pictureOf(item: WorkshopItem): WorkshopScenePicture | null {
  if (item.blob) return null
  return scenePictureOf({
    picture: { hash: item.sourceHash, size: item.size, width: item.width, height: item.height, tile: item.thumbUrl, stage: item.displayUrl },
  })
}

/** Where the item came from: a library photo wins over a file path; null for pasted images. */
function sceneSourceOf(item: WorkshopItem): WorkshopSceneSource | null {
  const picture = pictureOf(item)
  const base = { name: item.name, mime: item.mime, hash: item.rawHash || '', ...(picture ? { picture } : {}) }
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
//
// The scene is one record written whole now and then, and journal records
// after it, each holding only the items added since the write before. Adding
// items thus costs the same however long the list is; reading folds the
// journal into the scene (both read together), and a whole write removes the
// journal records it holds: those numbered up to its own number. A record
// written after it has a higher number and stays, whichever of the two the
// database happens to run first.

export interface SceneOwner {
  userId: unknown
  accountKey: unknown
}

/**
 * Journal record ids: the scene's id, "#" and the record's number, padded to
 * 16 digits so that ids sort by number. (Records of the older form have 9
 * digits and small numbers: they sort below every number written now, so the
 * first whole write of this form removes them.)
 */
export const sceneJournalId = (sceneId: string, seq: number) => `${sceneId}#${String(seq).padStart(16, '0')}`
/** The ids of the scene's journal records up to the number `through` (all of them without one). */
const journalRange = (sceneId: string, through?: number) => ({
  from: `${sceneId}#`,
  to: through === undefined ? `${sceneId}#\uffff` : sceneJournalId(sceneId, through),
})

const writeNumber = (v: unknown): v is number => Number.isSafeInteger(v) && (v as number) >= 0

/** The identity of a scene entry, the same as that of the item it was made of; null for what is not a source. */
export function sceneEntryIdentity(entry: unknown): string | null {
  if (!isObject(entry)) return null
  const photoId = entry.kind === 'library' && finite(entry.photoId) ? entry.photoId : null
  const path = entry.kind === 'path' && typeof entry.path === 'string' && entry.path ? entry.path : null
  if (photoId === null && path === null) return null
  return workshopIdentity({ hash: typeof entry.hash === 'string' ? entry.hash : '', photoId, path })
}

/**
 * The scene with its journal folded in: the records of its owner written
 * after it (numbered above the scene; in the older form, naming its whole
 * write), in the order of their numbers (a number seen twice counts once),
 * each entry appended unless an entry of the same identity is already there.
 * A record that cannot be read (cut short, not a journal record) is passed
 * over; those after it still count. The result carries the number of the
 * last record folded in.
 */
export function foldSceneJournal(scene: WorkshopScene, records: readonly unknown[], owner: SceneOwner): WorkshopScene {
  const base = writeNumber(scene.seq) ? scene.seq : null
  const name = base === null && typeof scene.journal === 'string' && scene.journal ? scene.journal : null
  if (base === null && name === null) return scene
  const follows = (p: SceneJournalPayload) => (base !== null ? p.seq > base : p.journal === name)
  const valid = records
    .filter((r): r is SessionRecord => isObject(r) && r.kind === JOURNAL_KIND && sameUserScope(r.userId, r.accountKey, owner.userId, owner.accountKey))
    .map((r) => r.payload as Partial<SceneJournalPayload>)
    .filter(
      (p): p is SceneJournalPayload =>
        isObject(p) && p.version === SCENE_VERSION && Number.isSafeInteger(p.seq) && (p.seq as number) > 0 && Array.isArray(p.photos) && follows(p as SceneJournalPayload),
    )
    .sort((a, b) => a.seq - b.seq)
  if (valid.length === 0) return scene
  const photos = scene.photos.slice()
  const seen = new Set(photos.map(sceneEntryIdentity).filter((k): k is string => k !== null))
  let lastSeq = 0
  for (const rec of valid) {
    if (rec.seq === lastSeq) continue
    lastSeq = rec.seq
    for (const entry of rec.photos) {
      if (entry === null) {
        photos.push(null)
        continue
      }
      const key = sceneEntryIdentity(entry)
      if (key === null || seen.has(key)) continue
      seen.add(key)
      photos.push(entry)
    }
  }
  return { ...scene, photos, ...(base !== null ? { seq: Math.max(base, lastSeq) } : {}) }
}

/** The current account's scene with its journal folded in, or null; a record of another owner, kind or version is deleted. */
export async function readWorkshopScene(db: AppDb, owner: SceneOwner): Promise<WorkshopScene | null> {
  const id = workshopSessionId(owner.userId)
  try {
    const all = journalRange(id)
    const { record, between: journal } = await readSessions(db, id, all.from, all.to)
    if (!record) {
      if (journal.length > 0) await dropScene(db, id, '清理失效的编辑现场失败')
      return null
    }
    const payload = record.payload as Partial<WorkshopScene> | undefined
    const valid =
      sameUserScope(record.userId, record.accountKey, owner.userId, owner.accountKey) &&
      record.kind === SCENE_KIND &&
      isObject(payload) &&
      payload.version === SCENE_VERSION &&
      Array.isArray(payload.photos) &&
      payload.photos.length > 0
    if (valid) return foldSceneJournal(payload as WorkshopScene, journal, owner)
    await dropScene(db, typeof record.id === 'string' && record.id ? record.id : id, '清理失效的编辑现场失败')
    return null
  } catch (e) {
    console.warn('[PhotoWorkshop] 读取编辑现场失败', e)
    return null
  }
}

async function dropScene(db: AppDb, id: string, what: string): Promise<void> {
  try {
    await writeSessions(db, { remove: [id], drop: [journalRange(id)] })
  } catch (e) {
    console.warn(`[PhotoWorkshop] ${what}`, e)
  }
}

/** Deletes the account's record and its journal; a failure is logged and answered. */
export async function clearWorkshopSceneRecord(db: AppDb, owner: SceneOwner): Promise<Result<void>> {
  const id = workshopSessionId(owner.userId)
  try {
    await writeSessions(db, { remove: [id], drop: [journalRange(id)] })
    return ok()
  } catch (e) {
    console.warn('[PhotoWorkshop] 清除编辑现场失败', e)
    return failureOf(e, '清除编辑现场失败')
  }
}

/** The owner's id and key as stored, or null when a signed-in account without a key is to write nothing. */
function storedOwner(owner: SceneOwner): { userId: number | null; accountKey: string } | null {
  const userId = normalizeUserId(owner.userId)
  const accountKey = normalizeAccountKey(owner.accountKey)
  if (userId !== null && accountKey === '') return null
  return { userId, accountKey: userId === null ? '' : accountKey }
}

/**
 * Writes the scene whole and, in the same step, removes the journal records
 * it holds (numbered up to its own number; all of them when it has none); a
 * scene without photos clears the record; a signed-in account without a key
 * writes nothing. A failure is logged and answered.
 */
export async function writeWorkshopScene(
  db: AppDb,
  owner: SceneOwner,
  scene: WorkshopScene,
  now: number = Date.now(),
): Promise<Result<void>> {
  if (!Array.isArray(scene.photos) || scene.photos.length === 0) return clearWorkshopSceneRecord(db, owner)
  const who = storedOwner(owner)
  if (!who) return ok()
  const id = workshopSessionId(who.userId)
  try {
    await writeSessions(db, {
      drop: [journalRange(id, writeNumber(scene.seq) ? scene.seq : undefined)],
      put: [{ id, ...who, kind: SCENE_KIND, updatedAt: now, payload: scene }],
    })
    return ok()
  } catch (e) {
    console.warn('[PhotoWorkshop] 保存编辑现场失败', e)
    return failureOf(e, '保存编辑现场失败')
  }
}

/**
 * Adds the entries of items added since the last write as the journal record
 * numbered `seq` (above every write before it). Costs the same however many
 * items the scene already holds.
 */
export async function appendWorkshopScene(
  db: AppDb,
  owner: SceneOwner,
  seq: number,
  photos: (WorkshopSceneSource | null)[],
  now: number = Date.now(),
): Promise<Result<void>> {
  const who = storedOwner(owner)
  if (!who || photos.length === 0) return ok()
  const payload: SceneJournalPayload = { version: SCENE_VERSION, seq, photos }
  try {
    await writeSessions(db, {
      put: [{ id: sceneJournalId(workshopSessionId(who.userId), seq), ...who, kind: JOURNAL_KIND, updatedAt: now, payload }],
    })
    return ok()
  } catch (e) {
    console.warn('[PhotoWorkshop] 保存编辑现场失败', e)
    return failureOf(e, '保存编辑现场失败')
  }
}

/** Where a workshop keeps its scene: the functions above, on one database. */
export interface SceneRecords {
  read(owner: SceneOwner): Promise<WorkshopScene | null>
  write(owner: SceneOwner, scene: WorkshopScene): Promise<Result<void>>
  append(owner: SceneOwner, seq: number, photos: (WorkshopSceneSource | null)[]): Promise<Result<void>>
  clear(owner: SceneOwner): Promise<Result<void>>
}

export function sceneRecordsOf(db: AppDb): SceneRecords {
  return {
    read: (owner) => readWorkshopScene(db, owner),
    write: (owner, scene) => writeWorkshopScene(db, owner, scene),
    append: (owner, seq, photos) => appendWorkshopScene(db, owner, seq, photos),
    clear: (owner) => clearWorkshopSceneRecord(db, owner),
  }
}

/** The restored items whose previews are drawn again: every one that needs redrawing, stashed or not. */
export function previewsToRebuild<T extends WorkshopItem>(items: readonly T[]): T[] {
  return items.filter((i) => needsRedraw(i))
}
