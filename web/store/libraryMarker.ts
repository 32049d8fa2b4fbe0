// The marker file library.json that declares a folder a photo library.
import { errorText, fail, join, mkdir, ok, writeText, type Result } from '../shell'
import { libraryFailure } from './dataRootError'
import { LIBRARY_MARKER_FILE, LIBRARY_MARKER_FORMAT, ORIGINALS_DIR, isValidLibraryId } from './libraryPath'

export interface LibraryMarker {
  app: 'moravel'
  kind: 'photo-library'
  format: number
  libraryId: string
  createdAt: number
  updatedAt: number
}


function numberOr0(v: unknown): number {
  if (v === null || v === undefined || v === '' || typeof v === 'boolean') return 0
  const n = Number(v)
  return Number.isFinite(n) ? n : 0
}

/** The marker of a library.json text (null for none), or why it is broken (`invalid_data`). */
export function parseLibraryMarker(input: unknown): Result<LibraryMarker | null> {
  const broken = (message: string) => fail('invalid_data', message)
  if (input === undefined || input === null || input === '') return ok(null)
  let value: unknown = input
  if (typeof input === 'string') {
    try {
      value = JSON.parse(input)
    } catch {
      return broken('Moravel图库文件不是有效的格式，可能已损坏')
    }
  }
  if (typeof value !== 'object' || value === null || Array.isArray(value)) {
    return broken('Moravel图库文件内容异常，可能已损坏')
  }
  const m = value as Record<string, unknown>
  if (m.app !== 'moravel' || m.kind !== 'photo-library') {
    return broken('这个文件夹里的Moravel图库文件不属于Moravel图册')
  }
  const format = m.format === null || m.format === '' || typeof m.format === 'boolean' ? NaN : Number(m.format)
  if (!Number.isInteger(format) || format < 1) return broken('Moravel图库文件缺少合法的版本号')
  if (format > LIBRARY_MARKER_FORMAT) {
    return broken('这个图库由更高版本的Moravel创建，请先升级软件后再打开，避免损坏数据')
  }
  if (!isValidLibraryId(m.libraryId)) return broken('Moravel图库文件缺少合法的图库编号')
  return ok({
    app: 'moravel',
    kind: 'photo-library',
    format,
    libraryId: (m.libraryId as string).trim(),
    createdAt: numberOr0(m.createdAt),
    updatedAt: numberOr0(m.updatedAt),
  })
}

/** The exact stored text: six keys in order, two-space indent, one trailing line feed. */
export function libraryMarkerText(marker: LibraryMarker): string {
  const ordered = {
    app: marker.app,
    kind: marker.kind,
    format: marker.format,
    libraryId: marker.libraryId,
    createdAt: marker.createdAt,
    updatedAt: marker.updatedAt,
  }
  return `${JSON.stringify(ordered, null, 2)}\n`
}

export async function writeLibraryMarker(folder: string, libraryId: unknown): Promise<LibraryMarker> {
  const id = typeof libraryId === 'string' ? libraryId.trim() : ''
  if (!isValidLibraryId(id)) throw libraryFailure('invalid_argument', '图库编号缺失或格式非法，无法建立图库')
  const now = Date.now()
  const marker: LibraryMarker = {
    app: 'moravel',
    kind: 'photo-library',
    format: LIBRARY_MARKER_FORMAT,
    libraryId: id,
    createdAt: now,
    updatedAt: now,
  }
  try {
    await writeText(await join(folder, LIBRARY_MARKER_FILE), libraryMarkerText(marker))
  } catch (e) {
    throw libraryFailure('failed', `无法写入Moravel图库文件：${errorText(e)}`)
  }
  return marker
}

export async function ensureOriginalsFolder(folder: string): Promise<void> {
  try {
    await mkdir(await join(folder, ORIGINALS_DIR), { recursive: true })
  } catch (e) {
    throw libraryFailure('failed', `无法创建原图文件夹：${errorText(e)}`)
  }
}
