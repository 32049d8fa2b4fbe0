// Pure decisions of the start-up gate: which folder may be bound to the
// catalogue, which ids the folder search and the setup screen expect, and
// what the progress screen says.
import type { Failure, Result } from '../shell'
import type { SetupMode } from './setupRules'

export type GateState = 'checking' | 'db-error' | 'setup' | 'locate' | 'missing' | 'mismatch' | 'ready'

export const CHECKING_LABEL = '正在检查本地数据库…'
export const CHECKING_SUB_LABEL = '不会移动或删除任何照片'

export const MARKER_ID_MISSING = '图库标识缺失，无法确认这个文件夹。'
export const BELONGS_TO_OTHER_LIBRARY =
  '这个文件夹属于另一个Moravel图库，与当前照片清单对不上。请选择原来的图库目录，避免照片与原图错位。'
export const LIBRARY_WITHOUT_CATALOGUE =
  '这个文件夹里已经有一个Moravel图库，但当前软件里没有它的照片清单。请选择空文件夹新建，或用「导入备份」恢复照片清单。'

export function setupModeOf(state: GateState): SetupMode {
  return state === 'locate' || state === 'missing' || state === 'mismatch' ? state : 'first-run'
}

export function progressLabel(p: { label?: string } | null | undefined): string {
  return p?.label || '正在升级本地数据库…'
}

export function progressSubLabel(p: { phase?: string; percent?: number } | null | undefined): string {
  switch (p?.phase) {
    case 'done':
      return '旧数据库已清理，正在检查图库位置…'
    case 'copying':
      return `已处理 ${p.percent ?? 0}% · 照片越多越久，请不要关闭窗口`
    case 'verifying':
      return '正在核对照片、相册与账户数量…'
    default:
      return CHECKING_SUB_LABEL
  }
}

export interface CatalogueIndex {
  /** the catalogue's library id, "" when it has none */
  dbId: string
  /** the saved folder setting's library id, "" when none */
  configId: string
  photoCount: number
}

/** The id a marked folder must carry on the setup screen (the catalogue's id first). */
export function setupExpectedId(ix: CatalogueIndex): string {
  return ix.photoCount > 0 ? ix.dbId || ix.configId || '' : ''
}

/** The id the folder search expects (the saved setting's id first). */
export function resolveExpectedId(ix: CatalogueIndex): string {
  return ix.photoCount > 0 ? ix.configId || ix.dbId || '' : ''
}

export function setupPropsFor(ix: CatalogueIndex) {
  return {
    expectedLibraryId: setupExpectedId(ix),
    allowExistingLibrary: Boolean(ix.dbId || ix.configId),
    allowCreate: ix.photoCount === 0,
  }
}

export interface BindingFolder {
  root?: string
  libraryId?: string
  markerCreated?: boolean
  expectedMatched?: boolean
  source?: string
}

export interface BindingContext {
  dbId: string
  photoCount: number
  source?: string
}

/** Bound as it is, or after writing the folder's id into the catalogue (`rebind`); else refused with the reason. */
export type BindingAnswer = Result<{ rebind: boolean }>

const TRUSTED_SOURCES = new Set(['legacy', 'config', 'active'])

/** Whether a folder may be bound to the catalogue, decided row by row. */
export function checkLibraryBinding(folder: BindingFolder, ctx: BindingContext): BindingAnswer {
  const markerId = (folder.libraryId ?? '').trim()
  const dbId = (ctx.dbId ?? '').trim()
  const bound: BindingAnswer = { ok: true, value: { rebind: false } }
  const refused = (message: string): Failure => ({ ok: false, code: 'refused', message })
  if (!markerId) return refused(MARKER_ID_MISSING)
  if (dbId) {
    if (dbId === markerId) return bound
    if (!(ctx.photoCount > 0)) return { ok: true, value: { rebind: true } }
    return refused(BELONGS_TO_OTHER_LIBRARY)
  }
  if (folder.markerCreated || folder.expectedMatched) return bound
  if (TRUSTED_SOURCES.has(ctx.source ?? '') || TRUSTED_SOURCES.has(folder.source ?? '')) return bound
  return refused(LIBRARY_WITHOUT_CATALOGUE)
}
