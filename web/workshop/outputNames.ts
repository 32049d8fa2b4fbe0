// Names and texts of workshop results leaving the workshop: file names for
// disk and library, the export summary, the album choice of a library save.
// Pure; the runs that use them are in useWorkshopExport.ts and useWorkshopLibrarySave.ts.
import { FILE_NAME_MAX_BYTES, sanitizeFileName, utf8ByteLength } from '../store'
import type { OutputFormatDescriptor } from './output'

/** Room kept for what a run appends to a base: "_edited_12" or " 副本999". */
const SUFFIX_ROOM_BYTES = 24

/** The item name without its last extension, made safe for a file name; "image" when nothing is left. */
function fileBaseOf(name: unknown, ext: string): string {
  const text = typeof name === 'string' ? name : ''
  const dot = text.lastIndexOf('.')
  const bare = dot >= 0 && !/[/\\]/.test(text.slice(dot)) ? text.slice(0, dot) : text
  const maxBytes = FILE_NAME_MAX_BYTES - SUFFIX_ROOM_BYTES - utf8ByteLength('.' + ext)
  return sanitizeFileName(bare, { maxBytes, fallback: 'image' })
}

/** base.ext, then base_1.ext, base_2.ext … while the name is taken (ignoring case); the name is added to `used`. */
export function exportFileName(item: { name?: unknown }, desc: Pick<OutputFormatDescriptor, 'ext'>, used: Set<string>): string {
  const base = fileBaseOf(item.name, desc.ext)
  let name = `${base}.${desc.ext}`
  for (let n = 1; used.has(name.toLowerCase()); n += 1) name = `${base}_${n}.${desc.ext}`
  used.add(name.toLowerCase())
  return name
}

/** base_edited.ext, then base_edited_1.ext … while taken within one save (ignoring case). */
export function libraryFileName(item: { name?: unknown }, desc: Pick<OutputFormatDescriptor, 'ext'>, used: Set<string>): string {
  const base = fileBaseOf(item.name, desc.ext) + '_edited'
  let name = `${base}.${desc.ext}`
  for (let n = 1; used.has(name.toLowerCase()); n += 1) name = `${base}_${n}.${desc.ext}`
  used.add(name.toLowerCase())
  return name
}

/** "拼图_YYYYMMDD_HHMMSS.ext" in local time. */
export function collageFileName(ext: string, now: Date = new Date()): string {
  const p = (n: number) => String(n).padStart(2, '0')
  const day = `${now.getFullYear()}${p(now.getMonth() + 1)}${p(now.getDate())}`
  const time = `${p(now.getHours())}${p(now.getMinutes())}${p(now.getSeconds())}`
  return `拼图_${day}_${time}.${ext}`
}

// ── export summary ──

export interface WrittenItem {
  desc: Pick<OutputFormatDescriptor, 'label' | 'original' | 'converted'>
  /** metadata removal was on and the output is JPEG, PNG or WebP */
  stripped: boolean
}

function formatLabelOfWritten(desc: WrittenItem['desc']): string {
  if (!desc.original) return desc.label
  return desc.converted ? '原始 · 已转 PNG' : '原始'
}

function exportFormatSummary(written: readonly WrittenItem[]): string {
  const labels = [...new Set(written.map((w) => formatLabelOfWritten(w.desc)))]
  return labels.length === 1 ? labels[0] : '按每张设置'
}

function exportMetadataSummary(written: readonly WrittenItem[]): string {
  const n = written.filter((w) => w.stripped).length
  if (n === 0) return ''
  if (n === written.length) return '，已清除位置与设备信息'
  return `，其中 ${n} 张已清除位置与设备信息`
}

export interface DiskExportCounts {
  overwritten: number
  copied: number
  failed: number
}

export const NOTHING_EXPORTED_TEXT = '没有图片导出成功，请检查控制台'

export function exportSummaryToast(written: readonly WrittenItem[], c: DiskExportCounts): string {
  if (written.length === 0) return NOTHING_EXPORTED_TEXT
  const parts = [`已导出 ${written.length} 张图片（${exportFormatSummary(written)}）`]
  if (c.overwritten > 0) parts.push(`覆盖 ${c.overwritten} 张同名文件`)
  if (c.copied > 0) parts.push(`${c.copied} 张另存为副本`)
  if (c.failed > 0) parts.push(`${c.failed} 张失败`)
  return parts.join('，') + exportMetadataSummary(written)
}

export function overwriteQuestion(name: string, remaining: number) {
  return {
    tone: 'warning' as const,
    title: '文件已存在',
    message: `目标文件夹中已存在「${name}」，是否覆盖？`,
    detail:
      remaining > 1
        ? `本批还有 ${remaining} 张待写入。选择「覆盖」会覆盖本批全部同名文件；「另存副本」会把这张另存为「副本」新文件；「取消」会停止本次导出。`
        : '选择「另存副本」会把这张另存为「副本」新文件；「取消」会停止本次导出。',
    confirmText: '覆盖',
    alternateText: '另存副本',
    cancelText: '取消',
    confirmValue: 'overwrite',
    alternateValue: 'copy',
    cancelValue: 'cancel',
  }
}

/** "/" when the folder path has "/" and no backslash, else a backslash. */
export function pathSeparatorOf(folder: string): string {
  return folder.includes('/') && !folder.includes('\\') ? '/' : '\\'
}

// ── library save: routes and albums ──

export type ExportRoute = 'disk' | 'library' | 'both'

export const EXPORT_ROUTES: readonly { value: ExportRoute; label: string; hint: string }[] = Object.freeze([
  { value: 'disk', label: '仅保存到本地', hint: '只导出到电脑文件夹' },
  { value: 'library', label: '仅保存到Moravel相册', hint: '存入Moravel相册' },
  { value: 'both', label: '本地和Moravel相册', hint: '两边都保存' },
])

export function defaultExportRoute(items: readonly { sourcePhotoId?: unknown }[], collage: boolean): ExportRoute {
  if (collage) return 'library'
  const fromLibrary = items.filter((i) => i.sourcePhotoId != null).length
  if (fromLibrary === 0) return 'library'
  return fromLibrary === items.length ? 'disk' : 'both'
}

export function routeConfirmText(route: ExportRoute, count: number, collage: boolean): string {
  if (collage) {
    return route === 'disk' ? '保存拼图到本地' : route === 'both' ? '保存拼图到本地和Moravel相册' : '保存拼图到Moravel相册'
  }
  return route === 'disk' ? `保存 ${count} 张到本地` : route === 'both' ? `保存 ${count} 张到本地和Moravel相册` : `保存 ${count} 张到Moravel相册`
}

const toIds = (values: unknown): number[] => {
  const out: number[] = []
  for (const v of Array.isArray(values) ? values : []) {
    if (v === null || v === undefined || v === '') continue
    const n = Number(v)
    if (Number.isFinite(n) && !out.includes(n)) out.push(n)
  }
  return out
}

/** The union of the items' own albums that still exist, in order of first appearance. */
export function defaultAlbumChoice(items: readonly { sourceAlbumIds?: unknown }[], albums: readonly { id: number }[]): number[] {
  const existing = new Set(albums.map((a) => a.id))
  return toIds(items.flatMap((i) => (Array.isArray(i.sourceAlbumIds) ? i.sourceAlbumIds : []))).filter((id) => existing.has(id))
}

export interface AlbumChoice {
  /** the ticked albums */
  albumIds: readonly unknown[]
  /** the albums that were ticked when the dialog opened */
  sourceAlbumIds: readonly unknown[]
}

/**
 * The albums an item goes into: those of its own albums the user left ticked,
 * then every album ticked in addition to the ones offered. An album offered
 * only because another item is in it is not given to this item.
 */
export function targetAlbumIdsOf(
  item: { sourceAlbumIds?: unknown },
  choice: AlbumChoice,
  albums: readonly { id: number }[],
): number[] {
  const existing = new Set(albums.map((a) => a.id))
  const chosen = toIds(choice.albumIds).filter((id) => existing.has(id))
  const kept = toIds(item.sourceAlbumIds).filter((id) => chosen.includes(id))
  const offered = toIds(choice.sourceAlbumIds).filter((id) => existing.has(id))
  const added = chosen.filter((id) => !offered.includes(id))
  return toIds([...kept, ...added])
}

// ── the library's hash index ──

export interface LibraryHashIndex<R> {
  byId: Map<number, R>
  byHash: Map<string, R>
}

/**
 * Photos by id and by hash; of several photos with one hash the lowest
 * numeric id wins, and a photo without a numeric id gives way to any other.
 */
export function buildLibraryHashIndex<R extends { id?: unknown; hash?: unknown }>(records: readonly R[]): LibraryHashIndex<R> {
  const byId = new Map<number, R>()
  const byHash = new Map<string, R>()
  const numericId = (r: R) => (typeof r.id === 'number' && Number.isFinite(r.id) ? r.id : null)
  for (const r of records) {
    const id = numericId(r)
    if (id !== null) byId.set(id, r)
    if (typeof r.hash !== 'string' || r.hash === '') continue
    const held = byHash.get(r.hash)
    const heldId = held ? numericId(held) : null
    if (!held || heldId === null || (id !== null && id < heldId)) byHash.set(r.hash, r)
  }
  return { byId, byHash }
}
