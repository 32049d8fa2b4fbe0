// Names and texts of exporting photos to disk: extensions, the file names a
// run gives out, copy names at a clash, the save-dialog filter and the
// summary toast. Pure; the run itself lives in exportPhotos.ts.
import { sanitizeFileName, utf8ByteLength, FILE_NAME_MAX_BYTES, type PhotoRecord } from '../store'

export type OverwriteAnswer = 'overwrite' | 'copy' | 'cancel'

const EXPORT_NAME_FALLBACK = 'Moravel导出'
/** Room kept for what a run appends to a name: "_12" or " 副本999". */
const SUFFIX_ROOM_BYTES = 16
export const MAX_COPY_NUMBER = 999
export const TOO_MANY_COPIES_TEXT = '同名副本过多，已停止导出'

function mapSubtype(subtype: string): string {
  const s = subtype.toLowerCase()
  if (s === 'jpeg' || s === 'jpg') return 'jpg'
  if (s === 'svg+xml') return 'svg'
  return s
}

export function extFromMime(type: unknown): string {
  if (typeof type !== 'string') return ''
  const m = /^image\/([a-z0-9.+-]+)$/i.exec(type.trim())
  return m ? mapSubtype(m[1]) : ''
}

export function extOfName(text: unknown): string {
  if (typeof text !== 'string') return ''
  const m = /\.([a-z0-9]+)$/i.exec(text)
  return m ? m[1].toLowerCase() : ''
}

export function extFromDataUrl(url: unknown): string {
  if (typeof url !== 'string') return ''
  const m = /^data:image\/([^;,]+)[;,]/i.exec(url)
  return m ? extFromMime('image/' + m[1]) : ''
}

/** An extension that is safe inside a file name: letters and digits only. */
export function safeExt(ext: unknown): string {
  return typeof ext === 'string' && /^[a-z0-9]{1,16}$/.test(ext) ? ext : ''
}

/** The save dialog's one filter "图片": the extension first, then jpg, jpeg, png, webp. */
export function imageSaveFilters(ext: unknown = 'jpg'): { name: string; extensions: string[] }[] {
  const first = (String(ext ?? 'jpg') || 'jpg').toLowerCase().replace(/^\./, '')
  return [{ name: '图片', extensions: [first, ...['jpg', 'jpeg', 'png', 'webp'].filter((e) => e !== first)] }]
}

/** The name without its last "." and what follows (when that is not part of a path). */
function stripExt(name: string): string {
  const dot = name.lastIndexOf('.')
  return dot >= 0 && !name.slice(dot).includes('/') ? name.slice(0, dot) : name
}

/** A file-name base from a photo name: its extension removed, made safe, room kept for suffixes. */
function safeBase(name: string, ext: string): string {
  const maxBytes = FILE_NAME_MAX_BYTES - SUFFIX_ROOM_BYTES - utf8ByteLength('.' + ext)
  return sanitizeFileName(stripExt(name), { maxBytes })
}

/** The suggested name in the save dialog for one photo. */
export function defaultSaveName(photo: Pick<PhotoRecord, 'name'>, ext: string, now: number): string {
  const base = safeBase(typeof photo.name === 'string' ? photo.name : '', ext) || `${EXPORT_NAME_FALLBACK}_${now}`
  return `${base}.${ext}`
}

/**
 * A name not yet given out in this run (compared without letter case); it is
 * added to `used`. Names on disk are left to the clash question.
 */
export function uniqueExportName(
  photo: Pick<PhotoRecord, 'name'>,
  ext: string,
  used: Set<string>,
  random: () => string = () => Math.random().toString(36).slice(2, 7).padEnd(5, '0'),
  now: () => number = Date.now,
): string {
  const named = typeof photo.name === 'string' && photo.name !== ''
  const base = (named ? safeBase(photo.name, ext) : `${EXPORT_NAME_FALLBACK}_${now()}_${random()}`) || EXPORT_NAME_FALLBACK
  let candidate = `${base}.${ext}`
  for (let k = 1; used.has(candidate.toLowerCase()); k += 1) candidate = `${base}_${k}.${ext}`
  used.add(candidate.toLowerCase())
  return candidate
}

/** "a.jpg" → "a 副本.jpg" (n 0), "a 副本1.jpg" (n 1), … */
export function copyNameOf(name: string, n: number): string {
  const dot = name.lastIndexOf('.')
  const [base, ext] = dot > 0 ? [name.slice(0, dot), name.slice(dot)] : [name, '']
  return `${base} 副本${n > 0 ? n : ''}${ext}`
}

export interface ExportCounts {
  total: number
  written: number
  overwritten: number
  copies: number
  lossy: number
}

export const EXPORT_FAILED_TEXT = '导出失败，请检查控制台。'

export function cancelledExportText(written: number): string | null {
  return written > 0 ? `已取消导出，已写入 ${written} 张` : null
}

/** The one toast at the end of a folder export. */
export function exportSummaryText(c: ExportCounts): string {
  if (c.written === 0) return EXPORT_FAILED_TEXT
  const parts = [`成功导出 ${c.written} 张照片`]
  if (c.overwritten > 0) parts.push(`覆盖了 ${c.overwritten} 张同名文件`)
  if (c.copies > 0) parts.push(`${c.copies} 张另存为副本`)
  if (c.lossy > 0) parts.push(`${c.lossy} 张没有可用的原图副本，写的是缩略图`)
  if (c.total - c.written > 0) parts.push(`${c.total - c.written} 张失败`)
  return parts.join('，')
}

/** The native clash question's text. */
export function overwriteQuestionText(name: string, remaining = 1): string {
  const lines = [`目标文件夹中已存在「${name}」。`, '']
  if (remaining > 1) lines.push(`本批还有 ${remaining} 张待写入。`, '')
  lines.push(
    '覆盖：替换这个同名文件，本批后续同名文件也不再追问。',
    '另存副本：保留原文件，这张写成「原名 副本.ext」。',
    '取消：停止本次导出，不再写入任何文件。',
  )
  return lines.join('\n')
}

/** The in-page clash question's message and detail. */
export function overwriteInPageTexts(name: string, remaining: number): { message: string; detail: string } {
  return {
    message: `目标文件夹中已存在「${name}」，是否覆盖？`,
    detail:
      remaining > 1
        ? `本批还有 ${remaining} 张待写入。选择「覆盖」会覆盖本批全部同名文件；「另存副本」会把这张另存为「副本」新文件；「取消」会停止本次导出。`
        : '选择「另存副本」会把这张另存为「副本」新文件；「取消」会停止本次导出。',
  }
}

/** The native dialog's answer (its button label) as a clash answer. */
export function overwriteAnswerOf(label: unknown): OverwriteAnswer {
  if (label === '覆盖' || label === 'Yes') return 'overwrite'
  if (label === '另存副本' || label === 'No') return 'copy'
  return 'cancel'
}
