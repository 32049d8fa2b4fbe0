// What the library-folder setup screen says and allows, decided from its mode,
// its props and the state of the folder in the input. Which folder the host
// binds is its own answer (`pick`, `refused` and their words); the screen
// only adds the catalogue's limits.
import type { DataRootProbeStatus } from '../store'

export type SetupMode = 'first-run' | 'locate' | 'missing' | 'mismatch'

/** What a look answered, or where the screen stands before and beside it. */
export type FolderState = 'idle' | 'checking' | 'mismatch' | DataRootProbeStatus

export type StatusClass = 'is-neutral' | 'is-good' | 'is-warn' | 'is-bad'

export const PICK_FOLDER_TITLE = '选择用于存放图库的文件夹'
export const PROBE_DELAY_MS = 380
export const NO_CATALOGUE_FOR_LIBRARY =
  '这台电脑上没有这个图库的照片清单，不能直接使用。请选择空文件夹新建，或导入备份恢复。'
export const OTHER_LIBRARY = '这个文件夹属于另一个Moravel图库，与当前照片清单对不上。'
export const DIALOG_FAILED = '无法打开文件夹选择框，请稍后重试。'
export const CONFIRM_FAILED = '无法使用这个文件夹，请检查路径与写入权限。'

interface ModeTexts {
  eyebrow: string
  title: string
  description: string
  primary: string
  footnote: string
}

const MODE_TEXTS: Record<SetupMode, ModeTexts> = {
  'first-run': {
    eyebrow: '首次使用',
    title: '先给照片选一个家',
    description:
      '请选择一个您找得到、也愿意长期保留的位置。Moravel会在这里建立一个专属的图库文件夹，原图副本会独立存放在里面。',
    primary: '创建图库并进入',
    footnote: 'Moravel会在这里建立一个专属的图库文件夹。我们绝不会移动、改名或删除您电脑上的任何原始照片。',
  },
  locate: {
    eyebrow: '找到原来的图库',
    title: '照片清单还在，图库呢？',
    description:
      '这台电脑上还有照片清单，但找不到对应的图库文件夹。请把原来的硬盘 / U 盘重新接入，或手动选择原来的图库文件夹。',
    primary: '使用这个图库',
    footnote: '恢复模式不会新建空图库，也不会移动任何文件。',
  },
  missing: {
    eyebrow: '图库暂时不可用',
    title: '先把图库接回来',
    description:
      '上次使用的图库文件夹现在打不开。可能是移动硬盘 / U 盘未连接、挂载位置变了，或文件夹被移动了。',
    primary: '使用这个图库',
    footnote: '不会自动回退到系统盘，也不会在找不到图库时继续写入照片。',
  },
  mismatch: {
    eyebrow: '图库对不上',
    title: '这个文件夹不是当前图库',
    description:
      '文件夹里的Moravel图库文件与这台电脑上的照片清单不一致。请选择当前清单对应的那个图库，避免照片与原图错位。',
    primary: '使用这个图库',
    footnote: '如果找不到原图库，请先退出，把原来的备份导入后再继续。',
  },
}

const CREATE_FOOTNOTE = '这台电脑上还没有照片清单：可以重新开始，也可以找回原来的图库；不会删除任何照片文件。'

/** An unknown mode behaves as "first-run". */
export function normaliseMode(mode: unknown): SetupMode {
  return mode === 'locate' || mode === 'missing' || mode === 'mismatch' ? mode : 'first-run'
}

export interface SetupView {
  mode: SetupMode
  allowCreate: boolean
  folderState: FolderState
}

const mayCreate = (v: SetupView) => v.mode === 'first-run' || v.allowCreate
const isNewFolder = (s: FolderState) => s === 'missing' || s === 'empty'

export function modeTexts(v: SetupView): ModeTexts {
  const base = MODE_TEXTS[v.mode]
  if (v.mode === 'first-run' || !v.allowCreate) return base
  return {
    ...base,
    primary: isNewFolder(v.folderState) ? '创建图库并进入' : base.primary,
    footnote: CREATE_FOOTNOTE,
  }
}

export function busyLabel(v: SetupView): string {
  return v.folderState === 'missing' || (v.mode === 'first-run' && v.folderState === 'empty')
    ? '正在创建并校验…'
    : '正在校验…'
}

export function statusLine(v: SetupView, folderMessage: string): { text: string; cls: StatusClass } {
  switch (v.folderState) {
    case 'checking':
      return { text: '正在检查这个文件夹…', cls: 'is-neutral' }
    case 'missing':
      return {
        text: mayCreate(v) ? '这个文件夹还不存在，确认后会创建' : '这个文件夹不存在；恢复模式不会新建图库',
        cls: 'is-neutral',
      }
    case 'empty':
      return {
        text: mayCreate(v) ? '文件夹是空的，确认后会创建图库' : '这个文件夹是空的；恢复模式不会新建图库',
        cls: 'is-neutral',
      }
    case 'ready':
      return { text: '已检测到Moravel图库', cls: 'is-good' }
    case 'legacy':
      return { text: '检测到旧版图库，确认后会自动升级', cls: 'is-warn' }
    case 'pick':
      return { text: folderMessage || '请点「选择文件夹」选择它', cls: 'is-warn' }
    case 'refused':
      return { text: folderMessage || '不能用这个文件夹作为图库', cls: 'is-bad' }
    case 'invalid-marker':
      return { text: folderMessage || 'Moravel图库文件无法识别', cls: 'is-bad' }
    case 'mismatch':
      return { text: folderMessage || '图库信息与当前照片清单不一致', cls: 'is-bad' }
    case 'invalid':
      return { text: folderMessage || '路径格式不正确', cls: 'is-bad' }
    case 'error':
      return { text: folderMessage || '无法检查这个文件夹', cls: 'is-bad' }
    case 'idle':
    default:
      return { text: '请选择或填写图库文件夹', cls: 'is-neutral' }
  }
}

export function hintText(v: SetupView): string {
  switch (v.mode) {
    case 'locate':
      return '请选择原来的图库文件夹。如果硬盘还没接上，先接上再点「重新检查」。'
    case 'missing':
      return v.allowCreate
        ? '原图库位置打不开。这台电脑上没有照片清单：可以选一个空位置重新开始，也可以找回原来的图库。'
        : '重新接上硬盘后点「重新检查」；也可以直接选择原来的图库文件夹。'
    case 'mismatch':
      return v.allowCreate
        ? '这个文件夹与当前照片清单对不上。这台电脑上没有照片清单，可以选一个空位置重新开始，或找回原来的图库。'
        : '请选择与当前照片清单配对的图库文件夹；选错会挡住，不会写入任何照片。'
    case 'first-run':
    default:
      return v.folderState === 'ready' || v.folderState === 'mismatch'
        ? '这个文件夹里已经有一个Moravel图库，但这台电脑上没有它的照片清单。请换一个空文件夹新建，或导入备份恢复照片清单。'
        : '点「选择文件夹」时，Moravel会自动在所选位置下建立一个专属文件夹；手动填写的路径则按填写内容使用。不会移动或删除您电脑上的原始照片。'
  }
}

export interface ConfirmInput extends SetupView {
  pathText: string
  confirming: boolean
  probing: boolean
}

/** Confirm is offered only for what the host said it binds, and the catalogue allows. */
export function canConfirm(v: ConfirmInput): boolean {
  if (v.confirming || v.probing || !v.pathText.trim()) return false
  const s = v.folderState
  if (v.mode === 'first-run') return s === 'missing' || s === 'empty' || s === 'legacy'
  return s === 'ready' || s === 'legacy' || (v.allowCreate && isNewFolder(s))
}

export interface CatalogueLimits {
  /** Whether a library of this catalogue may be opened (false: no catalogue to pair it with). */
  allowExistingLibrary: boolean
  /** The id the catalogue's library carries ("" for any). */
  expectedLibraryId: string
}

/**
 * Where the catalogue refuses a library the host would bind (or bind when
 * picked): the state and words to show instead, or null. It only narrows
 * what the host allows.
 */
export function catalogueLimit(
  folderState: FolderState,
  markerId: string,
  limits: CatalogueLimits,
): { folderState: FolderState; message: string } | null {
  if (folderState !== 'ready' && !(folderState === 'pick' && markerId)) return null
  const expected = limits.expectedLibraryId.trim()
  if (!limits.allowExistingLibrary) return { folderState: 'mismatch', message: NO_CATALOGUE_FOR_LIBRARY }
  if (expected && markerId && markerId !== expected) return { folderState: 'mismatch', message: OTHER_LIBRARY }
  return null
}

/**
 * Whether a picked folder is taken as it is (it is, or looks like, a
 * library), or the library goes into its own sub-folder of it.
 */
export function keepsPickedFolder(probe: { status: string; info?: { marker?: unknown; hasOriginals?: boolean } }): boolean {
  if (['ready', 'legacy', 'invalid-marker', 'pick'].includes(probe.status)) return true
  return probe.status === 'refused' && (probe.info?.marker != null || probe.info?.hasOriginals === true)
}

export const showRetryButton = (mode: SetupMode) => mode !== 'first-run'

/**
 * Puts the user's words in place of the technical terms that host and store
 * messages carry: the marker file, its id field and the originals folder.
 */
export function rewordTechnicalTerms(text: string): string {
  return text
    .replace(/library\.json/gi, 'Moravel图库文件')
    .replace(/libraryid/gi, '图库编号')
    .replace(/\bOriginals\b/g, '原图文件夹')
}

/** The reason the screen was opened with: on the missing screen always, elsewhere while it still tells something. */
export function noticeText(message: string, folderState: FolderState, allowExistingLibrary: boolean, mode: SetupMode): string {
  const text = rewordTechnicalTerms((message ?? '').trim())
  if (!text) return ''
  if (mode === 'missing') return text
  if (folderState === 'legacy') return ''
  if (allowExistingLibrary && folderState === 'ready') return ''
  return text
}
