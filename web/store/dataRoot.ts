// Probing, opening and resolving the library folder through the host, and the
// page's one active library folder.
import {
  appCacheDir,
  appConfigDir,
  appDataDir,
  appLocalDataDir,
  documentDir,
  executableDir,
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
import { ensureOriginalsFolder, lookedAtMarkerId, parseLibraryMarker, writeLibraryMarker, type LibraryMarker } from './libraryMarker'
import {
  DEFAULT_LIBRARY_FOLDER_NAME,
  LEGACY_DATA_SUBDIR,
  cleanPathInput,
  joinPath,
  newUuid,
  validateLibraryPath,
  type LibraryPlaces,
} from './libraryPath'
import { MOVED_TO_FILE, parseMovedTo } from './movedTo'

export type DataRootProbeStatus = 'missing' | 'invalid' | 'ready' | 'invalid-marker' | 'legacy' | 'empty' | 'foreign' | 'error'

export interface DataRootProbe {
  status: DataRootProbeStatus
  path: string
  /** What the host's look answered. */
  info?: DataRootLook
  /** With "ready": the id of the folder's library. */
  marker?: { libraryId: string }
  /** Why, with "invalid", "invalid-marker" and "error"; with "missing", why it cannot be made there. */
  message?: string
}

export interface OpenedDataRoot {
  root: string
  info: DataRootInfo
  marker: LibraryMarker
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

/** The home folder and the program's own folders, for the places no library may be ("" for one the host does not name). */
export async function libraryPlaces(): Promise<LibraryPlaces> {
  const named = (dir: () => Promise<string>) => dir().then((p) => (typeof p === 'string' ? p : ''), () => '')
  const [home, ...own] = await Promise.all(
    [homeDir, appConfigDir, appDataDir, appLocalDataDir, appCacheDir, executableDir].map(named),
  )
  return { home, own: own.filter(Boolean) }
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
  if (!info?.existed) {
    // A folder that cannot be made there says why.
    return info?.writable === false && info.reason ? { status: 'missing', path, info, message: info.reason } : { status: 'missing', path, info }
  }
  if (info.isDirectory === false) return { status: 'invalid', path, info, message: '这个位置不是文件夹' }
  // library.json that is a folder or a pipe, Originals that is a file: the
  // host names the file and the reason, shown as they stand.
  const problem = info.problems?.[0]
  if (problem) return { status: 'invalid-marker', path, info, message: problem.message }
  const marker = lookedAtMarkerId(info.marker)
  if (!marker.ok) return { status: 'invalid-marker', path, info, message: marker.message }
  if (marker.value) return { status: 'ready', path, info, marker: { libraryId: marker.value } }
  if (info.hasOriginals) return { status: 'legacy', path, info }
  if (info.empty) return { status: 'empty', path, info }
  return { status: 'foreign', path, info }
}

export async function probeDataRoot(path: string): Promise<DataRootProbe> {
  const checked = validateLibraryPath(path)
  if (!checked.ok) return { status: 'invalid', path: '', message: checked.message }
  let info: DataRootLook
  try {
    // Only looks: the folder is granted when the user binds it (openDataRoot).
    info = await inspectDataRoot(checked.value)
  } catch (e) {
    return { status: 'error', path: checked.value, message: errorText(e) }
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
    // The host refuses to bind a folder that holds other files, in the same
    // words as the rule here: that stays the same refusal.
    if (errorText(e) === NOT_EMPTY_MESSAGE) throw libraryFailure('refused', NOT_EMPTY_MESSAGE)
    throw libraryFailure('failed', `无法使用这个文件夹：${errorText(e)}`)
  }
  if (!info.existed && !createIfMissing) throw libraryFailure('not_found', `图库文件夹不存在：${root}`)
  if (info.isDirectory === false) throw libraryFailure('not_directory', `这个位置不是文件夹：${root}`)
  const problem = info.problems?.[0]
  if (problem) throw libraryFailure('invalid_data', problem.message)
  const parsed = parseLibraryMarker(info.markerJson)
  if (!parsed.ok) throw libraryFailure('invalid_data', parsed.message)
  const expected = typeof expectedLibraryId === 'string' ? expectedLibraryId.trim() : ''
  let marker = parsed.value
  if (marker && expected && marker.libraryId !== expected) throw libraryFailure('already_exists', MISMATCH_MESSAGE)
  let markerCreated = false
  if (!marker) {
    if (!createMarkerIfMissing && !(allowLegacyWithoutMarker && info.hasOriginals)) {
      throw libraryFailure('not_found', MISSING_MARKER_MESSAGE)
    }
    if (!info.empty && !info.hasOriginals) throw libraryFailure('refused', NOT_EMPTY_MESSAGE)
    marker = await writeLibraryMarker(root, expected || newUuid())
    markerCreated = true
  }
  await ensureOriginalsFolder(root)
  return {
    root,
    info,
    marker,
    libraryId: marker.libraryId,
    markerCreated,
    expectedMatched: expected !== '' && marker.libraryId === expected,
    legacy: !info.markerJson && !!info.hasOriginals,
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
