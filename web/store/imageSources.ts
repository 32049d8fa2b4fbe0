// Turning photo records into something displayable: cached object URLs of
// thumbnails, Blobs, bytes and MIME types, and the full-size original.
// A thumbnail is either inside its record (older records) or in the thumbnail
// database; the latter is read for the tiles that ask for it, a few at a time,
// and `thumbUrlOf` answers again (reactively) once it has arrived.
import { ref } from 'vue'
import { byteUrl, displayCopy, stat } from '../shell'
import { hashOfRelPath, imageMimeOfName, isOriginalRelPath } from './originalPath'
import { originalAbsPath, readOriginal } from './originals'
import { inlineThumbCurrent, onPhotoThumbsChanged, readPhotoThumb, readPhotoThumbs } from './photoThumbs'
import { THUMB_MIME } from './thumbnails'

type Id = string | number

export interface ImageRecordLike {
  id?: Id | null
  thumb?: unknown
  url?: unknown
  original_path?: unknown
}

interface CachedUrl {
  blob: Blob
  url: string
  /** read from the thumbnail database rather than taken from a record */
  stored?: boolean
}

const urlsById = new Map<string, CachedUrl>()
const urlsByBlob = new Map<Blob, string>()

// A record read again brings a new Blob for the same thumbnail, and with it a
// new URL; the old URL may still be on screen in a tile that shows the older
// copy of the record (or that has not been patched yet). Such a URL is
// retired, not revoked: it is revoked once no image of the page shows it.
const retired = new Set<string>()
let sweepTimer: ReturnType<typeof setTimeout> | null = null
const SWEEP_DELAY_MS = 500

function urlsOnScreen(): Set<string> | null {
  if (typeof document === 'undefined' || !document.images) return null
  const shown = new Set<string>()
  for (const img of Array.from(document.images)) {
    if (img.src) shown.add(img.src)
    if (img.currentSrc) shown.add(img.currentSrc)
  }
  return shown
}

function sweepRetired(): void {
  sweepTimer = null
  const shown = urlsOnScreen()
  for (const url of retired) {
    if (shown?.has(url)) continue
    URL.revokeObjectURL(url)
    retired.delete(url)
  }
  if (retired.size) scheduleSweep()
}

function scheduleSweep(): void {
  if (sweepTimer === null) sweepTimer = setTimeout(sweepRetired, SWEEP_DELAY_MS)
}

/** Gives up a cached URL: revoked at once when no image shows it, else once none does. */
function retireUrl(url: string): void {
  const shown = urlsOnScreen()
  if (!shown || !shown.has(url)) {
    URL.revokeObjectURL(url)
    return
  }
  retired.add(url)
  scheduleSweep()
}

// ── thumbnails kept in the thumbnail database ─────────────────────────────

/** Bumped whenever stored thumbnails arrive or change, so that views showing them update. */
const storedThumbsTick = ref(0)
/** Photo ids whose thumbnail database has nothing for them. */
const storedAbsent = new Set<string>()
/** Photo ids whose loaded thumbnail was replaced; the old URL shows until the new one is in. */
const storedStale = new Set<string>()
const loadQueue = new Set<number>()
let nextLoad: Promise<void> | null = null

function requestStoredThumb(id: number): Promise<void> {
  loadQueue.add(id)
  if (!nextLoad) {
    nextLoad = new Promise<void>((resolve) => setTimeout(resolve, 0)).then(() => {
      nextLoad = null
      return loadStoredThumbs()
    })
  }
  return nextLoad
}

async function loadStoredThumbs(): Promise<void> {
  const ids = [...loadQueue]
  loadQueue.clear()
  if (!ids.length) return
  let found: Map<number, Blob>
  try {
    found = await readPhotoThumbs(ids)
  } catch (e) {
    console.warn('[thumbs] 读取缩略图失败', e)
    return
  }
  for (const id of ids) {
    const key = String(id)
    storedStale.delete(key)
    const blob = found.get(id)
    const cached = urlsById.get(key)
    if (!blob) {
      storedAbsent.add(key)
      continue
    }
    storedAbsent.delete(key)
    if (cached && cached.blob === blob) continue
    if (cached) retireUrl(cached.url)
    urlsById.set(key, { blob, url: URL.createObjectURL(blob), stored: true })
  }
  storedThumbsTick.value++
}

onPhotoThumbsChanged((ids) => {
  for (const id of ids) {
    const key = String(id)
    storedAbsent.delete(key)
    if (urlsById.has(key)) storedStale.add(key)
  }
  storedThumbsTick.value++
})

/**
 * The stored thumbnail's URL for the photo; "" when there is none; null while
 * it is not known yet (a read is queued). The URL shown for the photo so far
 * stays meanwhile, so that a moved or replaced thumbnail does not blink.
 */
function storedThumbUrl(id: Id): string | null {
  const key = String(id)
  const cached = urlsById.get(key)
  if (cached?.stored && !storedStale.has(key)) return cached.url
  if (!cached?.stored && storedAbsent.has(key)) return ''
  const n = Number(id)
  if (Number.isFinite(n)) requestStoredThumb(n)
  return cached ? cached.url : null
}

function storedThumbBlob(id: Id | null | undefined): Blob | null {
  if (id === undefined || id === null) return null
  const cached = urlsById.get(String(id))
  return cached?.stored ? cached.blob : null
}

export function objectUrlsAvailable(): boolean {
  return typeof URL !== 'undefined' && typeof URL.createObjectURL === 'function' && typeof URL.revokeObjectURL === 'function'
}

function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null
}

function isBlob(v: unknown): v is Blob {
  return typeof Blob !== 'undefined' && v instanceof Blob
}

function hasId(rec: ImageRecordLike): boolean {
  return rec.id !== undefined && rec.id !== null
}

/** True when the record has a thumbnail (in either place) or an older image URL. */
export function hasImage(record: unknown): boolean {
  if (!isObject(record)) return false
  if (isBlob(record.thumb) || (typeof record.url === 'string' && record.url !== '')) return true
  return storedThumbMime(record) !== ''
}

/**
 * The thumbnail's type as the record knows it: its own Blob's, or the
 * `thumbMime` field of a record whose thumbnail is stored apart; "" when the
 * record has no thumbnail (a converted older photo whose image failed has
 * thumbVersion 0).
 */
export function storedThumbMime(record: unknown): string {
  if (!isObject(record)) return ''
  if (isBlob(record.thumb)) return record.thumb.type
  if (record.thumbVersion === 0) return ''
  return typeof record.thumbMime === 'string' ? record.thumbMime.trim() : ''
}

export function thumbMimeOf(record: unknown): string {
  if (!isObject(record)) return THUMB_MIME
  if (isBlob(record.thumb) && record.thumb.type) return record.thumb.type
  const stored = storedThumbMime(record)
  if (stored) return stored
  if (typeof record.url === 'string') {
    const m = /^data:image\/([^;,]+)/i.exec(record.url)
    if (m) {
      const sub = m[1].toLowerCase()
      return sub === 'jpg' ? 'image/jpeg' : `image/${sub}`
    }
  }
  return THUMB_MIME
}

/** The thumbnail's size in bytes; 0 for a stored thumbnail that has not been read yet. */
export function thumbByteSizeOf(record: unknown): number {
  if (!isObject(record)) return 0
  if (isBlob(record.thumb)) return record.thumb.size
  const stored = storedThumbBlob(record.id as Id | null | undefined)
  if (stored) return stored.size
  if (typeof record.url === 'string' && record.url) {
    const comma = record.url.indexOf(',', 1)
    return comma > 0 ? Math.round(0.75 * (record.url.length - comma - 1)) : 0
  }
  return 0
}

export function thumbUrlOf(record: unknown): string {
  if (!isObject(record)) return ''
  const rec = record as ImageRecordLike
  const blob = rec.thumb
  // Views re-ask when stored thumbnails arrive or move, whichever shape this record has.
  void storedThumbsTick.value
  if (!isBlob(blob) || !inlineThumbCurrent(rec)) {
    if (typeof rec.url === 'string' && rec.url) return rec.url
    if (!hasId(rec) || !objectUrlsAvailable()) return ''
    const stored = storedThumbUrl(rec.id as Id)
    // moved, but the copy is gone: the record's own is all there is
    if (stored !== '' || !isBlob(blob)) return stored ?? ''
  }
  if (!objectUrlsAvailable()) return ''
  if (hasId(rec)) {
    const key = String(rec.id)
    const cached = urlsById.get(key)
    if (cached && cached.blob === blob) return cached.url
    if (cached) {
      retireUrl(cached.url)
      urlsById.delete(key)
    }
    let url = urlsByBlob.get(blob)
    if (url) urlsByBlob.delete(blob)
    else url = URL.createObjectURL(blob)
    urlsById.set(key, { blob, url })
    return url
  }
  let url = urlsByBlob.get(blob)
  if (!url) {
    url = URL.createObjectURL(blob)
    urlsByBlob.set(blob, url)
  }
  return url
}

/** `thumbUrlOf`, after waiting for a stored thumbnail that has not been read yet. */
export async function thumbUrlWhenReady(record: unknown): Promise<string> {
  const url = thumbUrlOf(record)
  if (url || !isObject(record) || !hasId(record as ImageRecordLike) || !objectUrlsAvailable()) return url
  const n = Number((record as ImageRecordLike).id)
  if (Number.isFinite(n)) await requestStoredThumb(n)
  return thumbUrlOf(record)
}

export function releaseThumbUrl(recordOrId: unknown): void {
  if (!objectUrlsAvailable()) return
  const rec = isObject(recordOrId) ? (recordOrId as ImageRecordLike) : null
  const id = rec ? rec.id : (recordOrId as Id | null | undefined)
  if (id !== undefined && id !== null) {
    const cached = urlsById.get(String(id))
    if (cached) {
      URL.revokeObjectURL(cached.url)
      urlsById.delete(String(id))
    }
    storedAbsent.delete(String(id))
    storedStale.delete(String(id))
  }
  if (rec && isBlob(rec.thumb)) {
    const url = urlsByBlob.get(rec.thumb)
    if (url) {
      URL.revokeObjectURL(url)
      urlsByBlob.delete(rec.thumb)
    }
  }
}

export function releaseAllThumbUrls(): void {
  if (objectUrlsAvailable()) {
    for (const { url } of urlsById.values()) URL.revokeObjectURL(url)
    for (const url of urlsByBlob.values()) URL.revokeObjectURL(url)
    for (const url of retired) URL.revokeObjectURL(url)
  }
  urlsById.clear()
  urlsByBlob.clear()
  retired.clear()
  storedAbsent.clear()
  storedStale.clear()
}

export async function dataUrlToBlob(text: unknown): Promise<Blob | null> {
  if (typeof text !== 'string' || !/^data:image\//i.test(text)) return null
  let res: Response
  try {
    res = await fetch(text)
  } catch {
    throw new Error('读取图片 dataURL 失败')
  }
  if (!res.ok) throw new Error('读取图片 dataURL 失败')
  return res.blob()
}

export async function thumbBlobOf(record: unknown): Promise<Blob | null> {
  if (!isObject(record)) return null
  const kept = await readPhotoThumb(record)
  if (kept) return kept
  const url = record.url
  if (typeof url !== 'string') return null
  if (/^data:image\//i.test(url)) return dataUrlToBlob(url)
  if (/^blob:/i.test(url)) {
    try {
      const res = await fetch(url)
      return res.ok ? await res.blob() : null
    } catch {
      return null
    }
  }
  return null
}

export function originalMimeOf(record: unknown): string {
  if (isObject(record) && typeof record.original_path === 'string') {
    const mime = imageMimeOfName(record.original_path)
    if (mime) return mime
  }
  return thumbMimeOf(record)
}

async function originalBytesOf(record: unknown): Promise<Uint8Array | null> {
  if (!isObject(record) || typeof record.original_path !== 'string' || !record.original_path) return null
  const bytes = await readOriginal(record.original_path, { silent: true })
  return bytes && bytes.length > 0 ? bytes : null
}

export async function imageBytesOf(record: unknown): Promise<Uint8Array | null> {
  const original = await originalBytesOf(record)
  if (original) return original
  const blob = await thumbBlobOf(record)
  if (!blob) return null
  try {
    return new Uint8Array(await blob.arrayBuffer())
  } catch {
    return null
  }
}

export interface DisplayUrl {
  url: string
  isOriginal: boolean
  release: () => void
}

/**
 * The address that streams a stored original of a format WebKit shows
 * itself (read by the image as it arrives, never through the page's memory);
 * "" for another format or a missing or empty file.
 */
export async function streamedOriginalUrl(record: unknown): Promise<string> {
  if (!isObject(record)) return ''
  const rel = record.original_path
  if (!isOriginalRelPath(rel) || !imageMimeOfName(rel)) return ''
  try {
    const abs = await originalAbsPath(rel)
    const facts = await stat(abs)
    return facts.isFile && facts.size > 0 ? byteUrl(abs) : ''
  } catch {
    return ''
  }
}

export async function displayUrlOf(record: unknown, opts: { preferOriginal?: boolean } = {}): Promise<DisplayUrl> {
  if (opts.preferOriginal ?? true) {
    const streamed = await streamedOriginalUrl(record)
    if (streamed) return { url: streamed, isOriginal: true, release: () => {} }
  }
  if ((opts.preferOriginal ?? true) && objectUrlsAvailable()) {
    const bytes = await originalBytesOf(record)
    if (bytes) return ownedUrl(new Blob([bytes as Uint8Array<ArrayBuffer>], { type: originalMimeOf(record) }), true)
  }
  const url = thumbUrlOf(record)
  if (url || !objectUrlsAvailable()) return { url, isOriginal: false, release: () => {} }
  // A stored thumbnail not read yet: read it now rather than show nothing.
  const blob = await thumbBlobOf(record)
  if (!blob) return { url: '', isOriginal: false, release: () => {} }
  return ownedUrl(blob, false)
}

function ownedUrl(blob: Blob, isOriginal: boolean): DisplayUrl {
  const url = URL.createObjectURL(blob)
  let released = false
  return {
    url,
    isOriginal,
    release: () => {
      if (released) return
      released = true
      URL.revokeObjectURL(url)
    },
  }
}

/** Asked of the host for a copy at the original's own size (it never enlarges). */
export const FULL_SIZE_EDGE = 16384

/**
 * The host's full-size copy of an original whose format WebKit cannot show
 * itself (orientation applied; made once, kept by the host, never read into
 * the page); null for a photo without an original copy, for an original the
 * page shows as it is (`displayUrlOf`), or when the host cannot make it.
 */
export async function fullCopyOf(record: unknown): Promise<DisplayUrl | null> {
  if (!isObject(record) || !isOriginalRelPath(record.original_path)) return null
  const rel = record.original_path as string
  if (imageMimeOfName(rel)) return null
  try {
    const copy = await displayCopy(await originalAbsPath(rel), hashOfRelPath(rel), FULL_SIZE_EDGE)
    return { url: copy.url, isOriginal: true, release: () => {} }
  } catch (e) {
    console.warn('[viewer] 显示副本生成失败，改读原图', e)
    return null
  }
}
