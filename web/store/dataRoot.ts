// Probing, opening and resolving the library folder through the host, and the
// page's one active library folder.
import {
  appLocalDataDir,
  documentDir,
  errorCode,
  errorText,
  homeDir,
  inspectDataRoot,
  join,
  prepareDataRoot,
  readText,
  stat,
  type DataRootInfo,
  type DataRootLook,
} from '../shell'
import { readDataRootConfig, saveDataRootConfig } from './dataRootConfig'
import { MISMATCH_MESSAGE, MISSING_MARKER_MESSAGE, NOT_EMPTY_MESSAGE, NOT_READY_MESSAGE, libraryFailure } from './dataRootError'
import { ensureOriginalsFolder, lookedAtMarkerId, writeLibraryMarker } from './libraryMarker'
import {
  DEFAULT_LIBRARY_FOLDER_NAME,
  LEGACY_DATA_SUBDIR,
  cleanPathInput,
  joinPath,
  newUuid,
  validateLibraryPath,
} from './libraryPath'
import { MOVED_TO_FILE, parseMovedTo } from './movedTo'

/**
 * What the set-up screens make of a look: the host's decision first (`pick`,
 * `refused`), then, for a folder the host would bind, what it holds.
 */
export type DataRootProbeStatus =
  | 'missing'
  | 'invalid'
  | 'ready'
  | 'invalid-marker'
  | 'legacy'
  | 'empty'
  | 'pick'
  | 'refused'
  | 'error'

export interface DataRootProbe {
  status: DataRootProbeStatus
  path: string
  /** What the host's look answered. */
  info?: DataRootLook
  /** With "ready": the id of the folder's library. */
  marker?: { libraryId: string }
  /** Why, with "invalid", "invalid-marker", "pick", "refused" and "error": the host's words where it decided. */
  message?: string
}

export interface OpenedDataRoot {
  root: string
  info: DataRootInfo
  libraryId: string
  markerCreated: boolean
  expectedMatched: boolean
  legacy: boolean
  /** added by the setup screen when the user confirms a folder */
  source?: 'manual'
}

export interface OpenDataRootOptions {
  path: string
  createIfMissing?: boolean
  createMarkerIfMissing?: boolean
  expectedLibraryId?: string
  allowLegacyWithoutMarker?: boolean
}

export type DataRootResolution =
  | {
      status: 'ready'
      root: string
      libraryId: string
      markerCreated: false
      expectedMatched: boolean
      source: 'active'
      custom: true
    }
  | (Omit<OpenedDataRoot, 'source'> & {
      status: 'ready'
      source: 'config' | 'legacy'
      custom: boolean
      savedPath: string
    })
  | { status: 'mismatch' | 'missing' | 'unavailable'; message: string; savedPath: string; libraryId: string }
  | { status: 'unconfigured' }

export interface ActiveDataRoot {
  root: string
  libraryId: string
}

let activeRoot = ''
let activeLibraryId = ''
let inFlightResolve: Promise<DataRootResolution> | null = null
let cachedRoot: Promise<string> | null = null

export function getActiveDataRoot(): ActiveDataRoot {
  return { root: activeRoot, libraryId: activeLibraryId }
}

export function activateDataRoot(target: string | { path: string; libraryId?: string }): ActiveDataRoot {
  const isBare = typeof target === 'string'
  const libraryId = isBare ? activeLibraryId : typeof target.libraryId === 'string' ? target.libraryId.trim() : ''
  const root = saveDataRootConfig({ path: isBare ? target : target.path, libraryId })
  if (root !== activeRoot) {
    // Work on originals must not go on against the previous folder.
    cachedRoot = null
  }
  activeRoot = root
  activeLibraryId = libraryId
  inFlightResolve = null
  return { root, libraryId }
}

export async function legacyDataFolder(): Promise<string> {
  return join(await appLocalDataDir(), LEGACY_DATA_SUBDIR)
}

export async function suggestedLibraryFolder(): Promise<string> {
  for (const dir of [documentDir, homeDir]) {
    try {
      const base = await dir()
      if (base) return await join(base, DEFAULT_LIBRARY_FOLDER_NAME)
    } catch {
      // try the next candidate
    }
  }
  return ''
}

export async function isExistingFolder(path: string): Promise<boolean> {
  try {
    return (await stat(path)).isDirectory === true
  } catch {
    return false
  }
}

export function classifyDataRootProbe(info: DataRootLook): DataRootProbe {
  const path = cleanPathInput(info?.path)
  const decision = info?.decision
  switch (decision?.outcome) {
    case 'refused':
    case 'pick':
      return { status: decision.outcome, path, info, message: decision.message }
    case 'open':
    case 'create':
      break
    default:
      // No answer the screens could show as the host's: nothing is offered.
      return { status: 'error', path, info, message: '无法检查这个文件夹' }
  }
  if (!info.existed) return { status: 'missing', path, info }
  if (info.isDirectory === false) return { status: 'invalid', path, info, message: '这个位置不是文件夹' }
  // library.json that is a folder or a pipe, Originals that is a file: the
  // host names the file and the reason, shown as they stand.
  const problem = info.problems?.[0]
  if (problem) return { status: 'invalid-marker', path, info, message: problem.message }
  const marker = lookedAtMarkerId(info.marker)
  if (!marker.ok) return { status: 'invalid-marker', path, info, message: marker.message }
  if (marker.value) return { status: 'ready', path, info, marker: { libraryId: marker.value } }
  if (info.hasOriginals) return { status: 'legacy', path, info }
  return { status: 'empty', path, info }
}

export async function probeDataRoot(path: string): Promise<DataRootProbe> {
  const checked = validateLibraryPath(path)
  if (!checked.ok) return { status: 'invalid', path: '', message: checked.message }
  let info: DataRootLook
  try {
    // Only looks: the folder is granted when the user binds it (openDataRoot).
    info = await inspectDataRoot(checked.value)
  } catch (e) {
    // Malformed paths (relative, "..", too long) are refused by the host in its words.
    return { status: errorCode(e) === 'invalid_argument' ? 'invalid' : 'error', path: checked.value, message: errorText(e) }
  }
  return classifyDataRootProbe(info)
}

export async function openDataRoot(opts: OpenDataRootOptions): Promise<OpenedDataRoot> {
  const {
    createIfMissing = false,
    createMarkerIfMissing = false,
    expectedLibraryId = '',
    allowLegacyWithoutMarker = false,
  } = opts
  const checked = validateLibraryPath(opts.path)
  if (!checked.ok) throw libraryFailure('invalid_argument', checked.message)
  const root = checked.value
  let info: DataRootInfo
  try {
    info = await prepareDataRoot(root, createIfMissing)
  } catch (e) {
    // A folder the host will not bind (or binds only when picked) is told
    // in the host's words as they stand.
    if (errorCode(e) === 'refused') throw libraryFailure('refused', errorText(e))
    throw libraryFailure('failed', `无法使用这个文件夹：${errorText(e)}`)
  }
  if (!info.existed && !createIfMissing) throw libraryFailure('not_found', `图库文件夹不存在：${root}`)
  if (info.isDirectory === false) throw libraryFailure('not_directory', `这个位置不是文件夹：${root}`)
  const problem = info.problems?.[0]
  if (problem) throw libraryFailure('invalid_data', problem.message)
  // The host's reading of the marker; a marker it did not read is never
  // written over.
  if (info.marker == null && info.markerJson) throw libraryFailure('invalid_data', 'Moravel图库文件无法识别')
  const read = lookedAtMarkerId(info.marker)
  if (!read.ok) throw libraryFailure('invalid_data', read.message)
  const expected = typeof expectedLibraryId === 'string' ? expectedLibraryId.trim() : ''
  let libraryId = read.value
  if (libraryId && expected && libraryId !== expected) throw libraryFailure('already_exists', MISMATCH_MESSAGE)
  let markerCreated = false
  if (!libraryId) {
    if (!createMarkerIfMissing && !(allowLegacyWithoutMarker && info.hasOriginals)) {
      throw libraryFailure('not_found', MISSING_MARKER_MESSAGE)
    }
    // A marker goes only into an empty folder or an older library's.
    if (!info.empty && !info.hasOriginals) throw libraryFailure('refused', NOT_EMPTY_MESSAGE)
    libraryId = (await writeLibraryMarker(root, expected || newUuid())).libraryId
    markerCreated = true
  }
  await ensureOriginalsFolder(root)
  return {
    root,
    info,
    libraryId,
    markerCreated,
    expectedMatched: expected !== '' && libraryId === expected,
    legacy: markerCreated && !!info.hasOriginals,
  }
}

// A start asks for the marker to be written when it is missing, so `not_found`
// here is always the folder itself.
function failedStatus(e: unknown): 'mismatch' | 'missing' | 'unavailable' {
  const code = errorCode(e)
  if (code === 'already_exists') return 'mismatch'
  if (code === 'not_found') return 'missing'
  return 'unavailable'
}

function messageOf(e: unknown, fallback: string): string {
  const m = e instanceof Error ? e.message : typeof e === 'string' ? e : ''
  return m || fallback
}

// The old folder of a move that did not finish removing it: the folder this
// start followed a move note from, or the one a move remembered before its
// switch (a start after the switch no longer reads the old place).
const OLD_LIBRARY_KEY = 'moravel.dataRoot.movedFrom'
let followedFrom = ''

/** Remembers, before a move switches, the folder it is leaving. */
export function rememberOldLibrary(path: string): void {
  try {
    localStorage.setItem(OLD_LIBRARY_KEY, path)
  } catch {
    // the note in the old folder still leads a start there
  }
}

/** The old folder a move may have left behind ("" for none). */
export function leftoverOldLibrary(): string {
  if (followedFrom) return followedFrom
  try {
    return localStorage.getItem(OLD_LIBRARY_KEY) ?? ''
  } catch {
    return ''
  }
}

/** Forgets the old folder once it is gone. */
export function forgetOldLibrary(): void {
  followedFrom = ''
  try {
    localStorage.removeItem(OLD_LIBRARY_KEY)
  } catch {
    // nothing to forget
  }
}

/** The folder a library moved to, when its old folder still holds the note and the new one opens. */
async function followMovedLibrary(oldPath: string, expectedLibraryId: string): Promise<OpenedDataRoot | null> {
  let note: { path: string; libraryId: string } | null = null
  try {
    note = parseMovedTo(await readText(joinPath(oldPath, MOVED_TO_FILE)))
  } catch {
    return null
  }
  if (!note || (expectedLibraryId && note.libraryId !== expectedLibraryId)) return null
  try {
    return await openDataRoot({ path: note.path, expectedLibraryId: note.libraryId })
  } catch {
    return null
  }
}

async function runResolve(expectedLibraryId: string, allowLegacy: boolean): Promise<DataRootResolution> {
  const cfg = readDataRootConfig()
  if (cfg?.path) {
    const moved = await followMovedLibrary(cfg.path, expectedLibraryId || cfg.libraryId || '')
    if (moved) {
      activateDataRoot({ path: moved.root, libraryId: moved.libraryId })
      followedFrom = cfg.path
      return { status: 'ready', ...moved, source: 'config', custom: true, savedPath: moved.root }
    }
    try {
      const opened = await openDataRoot({
        path: cfg.path,
        createIfMissing: false,
        createMarkerIfMissing: true,
        expectedLibraryId: expectedLibraryId || cfg.libraryId || '',
        allowLegacyWithoutMarker: true,
      })
      activateDataRoot({ path: opened.root, libraryId: opened.libraryId })
      return { status: 'ready', ...opened, source: 'config', custom: true, savedPath: cfg.path }
    } catch (e) {
      return { status: failedStatus(e), message: messageOf(e, '图库位置不可用'), savedPath: cfg.path, libraryId: cfg.libraryId }
    }
  }
  if (allowLegacy) {
    let legacy = ''
    try {
      legacy = await legacyDataFolder()
    } catch {
      legacy = ''
    }
    if (legacy && (await isExistingFolder(legacy))) {
      try {
        const opened = await openDataRoot({
          path: legacy,
          createIfMissing: false,
          createMarkerIfMissing: true,
          expectedLibraryId,
          allowLegacyWithoutMarker: true,
        })
        activateDataRoot({ path: opened.root, libraryId: opened.libraryId })
        return { status: 'ready', ...opened, source: 'legacy', custom: false, savedPath: legacy }
      } catch (e) {
        return { status: failedStatus(e), message: messageOf(e, '旧版图库自动接管失败'), savedPath: legacy, libraryId: '' }
      }
    }
  }
  return { status: 'unconfigured' }
}

export function resolveDataRoot(opts: { expectedLibraryId?: string; allowLegacy?: boolean } = {}): Promise<DataRootResolution> {
  const expected = typeof opts.expectedLibraryId === 'string' ? opts.expectedLibraryId.trim() : ''
  if (activeRoot) {
    return Promise.resolve({
      status: 'ready',
      root: activeRoot,
      libraryId: activeLibraryId,
      markerCreated: false,
      expectedMatched: expected !== '' && expected === activeLibraryId,
      source: 'active',
      custom: true,
    })
  }
  if (inFlightResolve) return inFlightResolve
  const run = runResolve(expected, opts.allowLegacy ?? true)
  inFlightResolve = run
  const forget = () => {
    if (inFlightResolve === run) inFlightResolve = null
  }
  run.then(forget, forget)
  return run
}

export async function requireDataRoot(): Promise<string> {
  if (activeRoot) return activeRoot
  const res = await resolveDataRoot()
  if (res.status === 'ready' && res.root) return res.root
  const message = 'message' in res && res.message ? res.message : NOT_READY_MESSAGE
  throw libraryFailure('unavailable', message)
}

export function getDataRoot(): Promise<string> {
  if (!cachedRoot) {
    const p = requireDataRoot()
    cachedRoot = p
    p.catch(() => {
      if (cachedRoot === p) cachedRoot = null
    })
  }
  return cachedRoot
}

export function repointDataRoot(path: string, libraryId = ''): string {
  const id = (typeof libraryId === 'string' ? libraryId.trim() : '') || readDataRootConfig()?.libraryId || ''
  const { root } = activateDataRoot({ path, libraryId: id })
  cachedRoot = Promise.resolve(root)
  return root
}
