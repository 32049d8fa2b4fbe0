// The host's own commands.
import { call } from './host'

export interface DataRootInfo {
  path: string
  existed: boolean
  created: boolean
  isDirectory: boolean
  empty: boolean
  hasOriginals: boolean
  markerJson: string | null
  /** The marker as the host reads it; the page decides validity from this alone. */
  marker?: LookedAtMarker | null
  /** What keeps the folder from serving as a library, named with the real file; absent when nothing does. */
  problems?: DataRootProblem[]
}

/**
 * What the host will do with a folder: bind it as it stands (`open`), make
 * or use it as a new library (`create`), bind it only when the user picks it
 * in the library folder dialog (`pick`), or never (`refused`).
 */
export type LibraryOutcome = 'open' | 'create' | 'pick' | 'refused'

export interface LibraryDecision {
  outcome: LibraryOutcome
  /** The row of the host's table that decided (snake_case); unknown codes are read by outcome. */
  code: string
  /** The user's words: "" for open and create, the reason for pick and refused. */
  message: string
}

/**
 * What a look at a folder tells (no bind): only what the set-up screen
 * shows. The marker is given by its id and whether it is valid, never as
 * its text.
 */
export interface DataRootLook {
  path: string
  existed: boolean
  isDirectory: boolean
  empty: boolean
  hasOriginals: boolean
  /** For a missing folder: whether it can be made there (else `reason` says why). */
  writable: boolean
  marker: LookedAtMarker | null
  /** Why a missing folder cannot be made there. */
  reason?: string
  problems?: DataRootProblem[]
  /** What a bind of this folder will do, decided by the host. */
  decision: LibraryDecision
}

/** Why a marker is not a valid one, in the order the marker rules check. */
export type MarkerFault = 'not-json' | 'not-object' | 'foreign' | 'no-format' | 'newer-format' | 'no-id'

export type LookedAtMarker = { valid: true; libraryId: string } | { valid: false; fault: MarkerFault }

export interface DataRootProblem {
  /** "library.json" or "Originals" */
  file: string
  /** "is_directory", "not_regular_file", "not_directory" */
  code: string
  /** The reason to show as it stands. */
  message: string
}

export interface DiskSpaceInfo {
  probedPath: string
  totalBytes: number
  availableBytes: number
}

/**
 * Binds a folder as the library: checks it (with createIfMissing creates it)
 * and grants the page access to it, also for later runs.
 */
export function prepareDataRoot(path: string, createIfMissing: boolean): Promise<DataRootInfo> {
  return call<DataRootInfo>('prepare_data_root', { path, createIfMissing, bind: true })
}

/**
 * Records the copy a move made as the move's target with the host, before the
 * page switches to it: a move cut short is then finished from the host's
 * record, and a failed one may remove the copy it bound.
 */
export function recordMoveTarget(path: string): Promise<DataRootInfo> {
  return call<DataRootInfo>('prepare_data_root', { path, createIfMissing: false, bind: true, moveTarget: true })
}

/**
 * Tells the host that the folder bound last was checked against the catalogue
 * and is now the library: from here on the host keeps it, and binds another
 * folder only as a move or a missing library allows.
 */
export async function acceptDataRoot(path: string): Promise<void> {
  await call<null>('prepare_data_root', { path, accept: true })
}

/** Looks at a folder and reports what it holds; creates, writes and grants nothing. */
export function inspectDataRoot(path: string): Promise<DataRootLook> {
  return call<DataRootLook>('prepare_data_root', { path, createIfMissing: false, bind: false })
}

/** Size and free space of the disk holding the path (or its nearest existing folder). */
export function diskSpace(path: string): Promise<DiskSpaceInfo> {
  return call<DiskSpaceInfo>('disk_space', { path })
}

/** Opens the system print dialog for the page; answers before the dialog closes. */
export async function printSystem(): Promise<void> {
  await call<null>('print_system')
}

/** Acknowledges the close request with this number. */
export async function ackCloseRequest(seq: number): Promise<void> {
  await call<null>('ack_close_request', { seq })
}

export async function quitApp(): Promise<void> {
  await call<null>('quit_app')
}
