// The marker file library.json that declares a folder a photo library: the
// page writes it; whether one is valid is the host's reading of it.
import { errorText, fail, join, mkdir, ok, writeText, type LookedAtMarker, type MarkerFault, type Result } from '../shell'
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


/** What is wrong with a marker, in the words the user reads (the host names the same faults). */
const MARKER_FAULT_TEXT: Record<MarkerFault, string> = {
  'not-json': 'Moravel图库文件不是有效的格式，可能已损坏',
  'not-object': 'Moravel图库文件内容异常，可能已损坏',
  foreign: '这个文件夹里的Moravel图库文件不属于Moravel图册',
  'no-format': 'Moravel图库文件缺少合法的版本号',
  'newer-format': '这个图库由更高版本的Moravel创建，请先升级软件后再打开，避免损坏数据',
  'no-id': 'Moravel图库文件缺少合法的图库编号',
}

const brokenMarker = (fault: MarkerFault) => fail('invalid_data', MARKER_FAULT_TEXT[fault] ?? MARKER_FAULT_TEXT['not-json'])

/**
 * The marker as the host read it (its id, or why it is not a valid one): the
 * library id, null for no marker, or the reason in words.
 */
export function lookedAtMarkerId(marker: LookedAtMarker | null | undefined): Result<string | null> {
  if (!marker) return ok(null)
  if (marker.valid === true && typeof marker.libraryId === 'string' && marker.libraryId.trim()) return ok(marker.libraryId.trim())
  return brokenMarker(marker.valid === false ? marker.fault : 'no-id')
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
