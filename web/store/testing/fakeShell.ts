/// <reference types="node" />
// A stand-in for the page's host module in unit tests: file calls go to the
// real disk (a temporary folder), and every call is counted so a test can
// prove that nothing touched the disk. Which folder may be the library is
// not decided here: a look answers the decision the test gave for the path
// (a row of the host's table of cases, see decisionOf), and a bind of a
// folder decided `pick` or `refused` is refused with it.
import * as fs from 'node:fs/promises'
import { readFileSync } from 'node:fs'
import * as nodePath from 'node:path'
export { ok, fail, failureOf, attempt, isErrorCode, HOST_ERROR_CODES, type Result, type Failure, type ErrorCode, type HostErrorCode } from '../../shell/result'
export { hostError } from '../../shell/host'
import type * as Shell from '../../shell'
import { createHash } from 'node:crypto'
import type { DataRootInfo, DataRootLook, FileStat, IngestResult, LibraryDecision, LookedAtMarker } from '../../shell'
import { hostError as refusal } from '../../shell/host'

export type { DataRootInfo, FileStat }

interface FakeState {
  localDataDir: string
  documentDir: string
  homeDir: string
  calls: string[]
  failures: Map<string, string>
  /** The host's decision for a folder, by its path. */
  decisions: Map<string, LibraryDecision>
  /** The decision for any other folder; without one a look at it fails the test. */
  otherDecision: LibraryDecision | null
  /** The host's reading of a folder's marker, by the folder's path (else read from its library.json). */
  markers: Map<string, LookedAtMarker>
  reset(): void
}

// Kept on the global object so that tests which reload modules share one state.
const holder = globalThis as { __fakeShellState?: FakeState }

export const fake: FakeState = (holder.__fakeShellState ??= {
  localDataDir: '/nonexistent-local-data',
  documentDir: '' as string,
  homeDir: '' as string,
  calls: [] as string[],
  /** a command name → error text to reject with */
  failures: new Map<string, string>(),
  decisions: new Map<string, LibraryDecision>(),
  otherDecision: null,
  markers: new Map<string, LookedAtMarker>(),
  reset(): void {
    this.localDataDir = '/nonexistent-local-data'
    this.documentDir = ''
    this.homeDir = ''
    this.calls = []
    this.failures.clear()
    this.decisions.clear()
    this.otherDecision = null
    this.markers.clear()
  },
})

function record(name: string, ...args: unknown[]): void {
  fake.calls.push(`${name} ${args.map((a) => (typeof a === 'string' ? a : JSON.stringify(a))).join(' ')}`.trim())
  const failure = fake.failures.get(name)
  if (failure !== undefined) throw new Error(failure)
}

export function errorText(e: unknown): string {
  return e instanceof Error ? e.message : String(e)
}

export function errorCode(e: unknown): string | undefined {
  const code = e && typeof e === 'object' ? (e as { code?: unknown }).code : undefined
  return typeof code === 'string' && code !== '' ? code : undefined
}

/** The host's byte store as the page relies on it: hash, refuse another hash, keep an existing copy of that size. */
export async function storeBytes(bytes: Uint8Array, opts: { library: string; ext: string; expect?: string }): Promise<IngestResult> {
  record('storeBytes', opts.library, opts.ext)
  const hash = createHash('sha256').update(bytes).digest('hex')
  if (opts.expect && opts.expect !== hash) return { ok: false, code: 'hash_mismatch', message: '内容与校验值不一致' }
  const rel = `${hash.slice(0, 2)}/${hash}.${opts.ext}`
  const abs = nodePath.join(opts.library, 'Originals', rel)
  const existing = await fs.stat(abs).catch(() => null)
  if (!existing || existing.size !== bytes.length) {
    await fs.mkdir(nodePath.dirname(abs), { recursive: true })
    await fs.writeFile(abs + '.tmp', bytes)
    await fs.rename(abs + '.tmp', abs)
  }
  return { ok: true, hash, size: bytes.length, width: 1, height: 1, format: opts.ext, thumb: new Uint8Array([0xff, 0xd8]), originalPath: rel, originalError: '' }
}

/** A decision as the host answers it; for `pick` and `refused` give the reason. */
export function decision(outcome: LibraryDecision['outcome'], message = '', code: string = outcome): LibraryDecision {
  return { outcome, code, message }
}

interface TableRow {
  name: string
  outcome: LibraryDecision['outcome']
  code: string
  facts: { placeMessage?: string; whyNot?: string }
}

let table: TableRow[] | null = null

/**
 * The decision of a row of the host's own table of cases (by its name), as a
 * look answers it: its outcome and code, and the words the row gives. A pick
 * ends with the words the host's contract fixes for it.
 */
export function decisionOf(name: string): LibraryDecision {
  table ??= (
    JSON.parse(readFileSync(new URL('../../../tests/library-decisions.json', import.meta.url), 'utf8')) as { decisions: TableRow[] }
  ).decisions
  const row = table.find((r) => r.name === name)
  if (!row) throw new Error(`the host's table has no case ${name}`)
  const words = row.facts.placeMessage ?? row.facts.whyNot ?? ''
  const message = row.outcome === 'pick' ? `${words}请点「选择文件夹」选择它` : row.outcome === 'refused' ? words : ''
  return { outcome: row.outcome, code: row.code, message }
}

function decisionFor(path: string): LibraryDecision | null {
  return fake.decisions.get(path.trim()) ?? fake.otherDecision
}

export async function inspectDataRoot(path: string): Promise<DataRootLook> {
  record('inspectDataRoot', path)
  const decided = decisionFor(path)
  if (!decided) throw new Error(`the test gave no decision for ${path}`)
  const { markerJson: _text, created: _created, ...info } = await folderInfo(path, false)
  return { ...info, marker: info.marker ?? null, writable: true, decision: decided }
}

/** The marker as the test says the host read it, else the id of a library.json that holds one. */
function markerOf(path: string, markerJson: string | null): LookedAtMarker | null {
  const told = fake.markers.get(path)
  if (told) return told
  if (!markerJson) return null
  try {
    const id = (JSON.parse(markerJson) as { libraryId?: unknown })?.libraryId
    if (typeof id === 'string' && id) return { valid: true, libraryId: id }
  } catch {
    // told as broken below
  }
  return { valid: false, fault: 'not-json' }
}

export async function prepareDataRoot(path: string, createIfMissing: boolean): Promise<DataRootInfo> {
  record('prepareDataRoot', path, createIfMissing)
  const decided = decisionFor(path)
  if (decided && (decided.outcome === 'pick' || decided.outcome === 'refused')) throw refusal(decided.message, 'refused')
  return folderInfo(path, createIfMissing)
}

/** The host keeps the folder bound last as the library. */
export async function acceptDataRoot(path: string): Promise<void> {
  record('acceptDataRoot', path)
}

async function folderInfo(path: string, createIfMissing: boolean): Promise<DataRootInfo> {
  const p = path.trim()
  if (!p) throw new Error('图库目录不能为空')
  let existed = true
  try {
    await fs.stat(p)
  } catch {
    existed = false
  }
  if (!existed) {
    if (!createIfMissing) {
      return { path: p, existed: false, created: false, isDirectory: false, empty: false, hasOriginals: false, markerJson: null, marker: null }
    }
    await fs.mkdir(p, { recursive: true })
  } else if (!(await fs.stat(p)).isDirectory()) {
    throw new Error(`这个位置不是文件夹：${p}`)
  }
  const entries = await fs.readdir(p)
  let hasOriginals = false
  try {
    hasOriginals = (await fs.stat(nodePath.join(p, 'Originals'))).isDirectory()
  } catch {
    hasOriginals = false
  }
  let markerJson: string | null = null
  try {
    const mp = nodePath.join(p, 'library.json')
    if ((await fs.stat(mp)).isFile()) markerJson = await fs.readFile(mp, 'utf8')
  } catch {
    markerJson = null
  }
  return {
    path: p,
    existed,
    created: !existed,
    isDirectory: true,
    empty: entries.length === 0,
    hasOriginals,
    markerJson,
    marker: markerOf(p, markerJson),
  }
}

export async function join(...parts: string[]): Promise<string> {
  return nodePath.join(...parts)
}

export async function appLocalDataDir(): Promise<string> {
  return fake.localDataDir
}


export async function documentDir(): Promise<string> {
  if (!fake.documentDir) throw new Error('no documents folder')
  return fake.documentDir
}

export async function homeDir(): Promise<string> {
  return fake.homeDir
}

export async function readBytes(path: string): Promise<Uint8Array> {
  record('readBytes', path)
  return new Uint8Array(await fs.readFile(path))
}

export async function writeBytes(path: string, data: Uint8Array): Promise<void> {
  record('writeBytes', path)
  await fs.writeFile(path, data)
}

export async function readText(path: string): Promise<string> {
  record('readText', path)
  return fs.readFile(path, 'utf8')
}

export async function writeText(path: string, text: string): Promise<void> {
  record('writeText', path)
  await fs.writeFile(path, text, 'utf8')
}

export async function exists(path: string): Promise<boolean> {
  record('exists', path)
  try {
    await fs.stat(path)
    return true
  } catch {
    return false
  }
}

export async function stat(path: string): Promise<FileStat> {
  record('stat', path)
  const s = await fs.stat(path)
  return {
    isFile: s.isFile(),
    isDirectory: s.isDirectory(),
    isSymlink: false,
    size: s.size,
    mtime: s.mtimeMs,
    dev: s.dev,
    ino: s.ino,
  }
}

export async function mkdir(path: string, opts?: { recursive?: boolean }): Promise<void> {
  record('mkdir', path)
  await fs.mkdir(path, { recursive: opts?.recursive ?? false })
}

export async function rename(from: string, to: string): Promise<void> {
  record('rename', from, to)
  await fs.rename(from, to)
}

export async function remove(path: string, opts?: { recursive?: boolean }): Promise<void> {
  record('remove', path)
  await fs.rm(path, { recursive: opts?.recursive ?? false })
}

// The stand-ins keep the shell's signatures: a change of the shell's contract
// fails the type check here instead of passing unnoticed in the tests.
const contract: Pick<
  typeof Shell,
  | 'errorText'
  | 'errorCode'
  | 'storeBytes'
  | 'prepareDataRoot'
  | 'inspectDataRoot'
  | 'acceptDataRoot'
  | 'join'
  | 'appLocalDataDir'
  | 'documentDir'
  | 'homeDir'
  | 'readBytes'
  | 'writeBytes'
  | 'readText'
  | 'writeText'
  | 'exists'
  | 'stat'
  | 'mkdir'
  | 'rename'
  | 'remove'
> = {
  errorText,
  errorCode,
  storeBytes,
  prepareDataRoot,
  inspectDataRoot,
  acceptDataRoot,
  join,
  appLocalDataDir,
  documentDir,
  homeDir,
  readBytes,
  writeBytes,
  readText,
  writeText,
  exists,
  stat,
  mkdir,
  rename,
  remove,
}
void contract
