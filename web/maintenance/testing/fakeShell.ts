/// <reference types="node" />
// The store's stand-in for the host module, plus the listing and removal
// calls the maintenance jobs use, all on the real disk of a temporary folder.
import * as fs from 'node:fs/promises'
import * as nodePath from 'node:path'
import type * as Shell from '../../shell'
import type { CopyPair, CopyResult, DirEntry, DiskSpaceInfo, PathRelation } from '../../shell'
import { fake, failureOf, mkdir as storeMkdir } from '../../store/testing/fakeShell'

export * from '../../store/testing/fakeShell'

function record(name: string, ...args: unknown[]): void {
  fake.calls.push(`${name} ${args.map((a) => (typeof a === 'string' ? a : JSON.stringify(a))).join(' ')}`.trim())
  const failure = fake.failures.get(name)
  if (failure !== undefined) throw new Error(failure)
}

export async function readDir(path: string, opts?: { sizes?: boolean }): Promise<DirEntry[]> {
  record('readDir', path)
  const out: DirEntry[] = []
  for (const name of await fs.readdir(path)) {
    const full = nodePath.join(path, name)
    const own = await fs.lstat(full)
    const target = own.isSymbolicLink() ? await fs.stat(full).catch(() => null) : own
    const entry: DirEntry = {
      name,
      isFile: !!target?.isFile(),
      isDirectory: !!target?.isDirectory(),
      isSymlink: own.isSymbolicLink(),
    }
    if (opts?.sizes) entry.size = own.size
    out.push(entry)
  }
  return out
}

export async function remove(path: string, opts?: { recursive?: boolean }): Promise<void> {
  record('remove', path)
  const own = await fs.lstat(path)
  if (own.isDirectory() && !opts?.recursive) await fs.rmdir(path)
  else await fs.rm(path, { recursive: opts?.recursive ?? false })
}

/** The code the host gives a failure, as the shell's errorCode reads it. */
export function errorCode(e: unknown): string | undefined {
  const code = (e as { code?: unknown } | null)?.code
  return typeof code === 'string' ? code : undefined
}

const readOnlyError = () => Object.assign(new Error('磁盘是只读的，不能写入（Read-only file system）'), { code: 'read_only_fs' })

/** Makes folders; below `maint.readOnly` only folders that exist already "succeed", as on a read-only file system. */
export async function mkdir(path: string, opts?: { recursive?: boolean }): Promise<void> {
  if (maint.readOnly && path.startsWith(maint.readOnly) && !(await fs.stat(path).catch(() => null))) throw readOnlyError()
  return storeMkdir(path, opts)
}

/** Knobs of the maintenance stand-ins. */
export const maint = {
  availableBytes: 0,
  /** Writes below this folder fail as on a read-only file system ("" for none). */
  readOnly: '',
  /** Called before each copied pair; may throw or change the copy. */
  beforeCopy: null as null | ((pair: CopyPair) => void | Promise<void>),
  afterCopy: null as null | ((pair: CopyPair) => void | Promise<void>),
  synced: [] as string[],
  reset() {
    this.availableBytes = 0
    this.readOnly = ''
    this.beforeCopy = null
    this.afterCopy = null
    this.synced = []
  },
}

export async function copyFiles(pairs: readonly CopyPair[], opts: { overwrite?: boolean } = {}): Promise<CopyResult[]> {
  record('copyFiles', pairs.length)
  const out: CopyResult[] = []
  for (const pair of pairs) {
    try {
      await maint.beforeCopy?.(pair)
      if (maint.readOnly && pair.to.startsWith(maint.readOnly)) throw readOnlyError()
      if ((await fs.lstat(pair.from)).isSymbolicLink()) throw new Error('源文件是链接')
      if (!opts.overwrite && (await fs.lstat(pair.to).catch(() => null))) throw new Error('目标已存在')
      await fs.mkdir(nodePath.dirname(pair.to), { recursive: true })
      await fs.copyFile(pair.from, pair.to)
      await maint.afterCopy?.(pair)
      out.push({ ok: true, size: (await fs.stat(pair.to)).size })
    } catch (e) {
      out.push(failureOf(e))
    }
  }
  return out
}

export async function syncPaths(paths: readonly string[]): Promise<void> {
  record('syncPaths', ...paths)
  maint.synced.push(...paths)
}

async function realNearest(p: string): Promise<string> {
  let cur = p
  const rest: string[] = []
  for (;;) {
    try {
      return nodePath.join(await fs.realpath(cur), ...rest.reverse())
    } catch {
      rest.push(nodePath.basename(cur))
      cur = nodePath.dirname(cur)
    }
  }
}

export async function pathRelation(a: string, b: string): Promise<PathRelation> {
  record('pathRelation', a, b)
  const [ra, rb] = [await realNearest(a), await realNearest(b)]
  return { same: ra === rb, aInsideB: ra.startsWith(rb + '/'), bInsideA: rb.startsWith(ra + '/') }
}

export async function diskSpace(path: string): Promise<DiskSpaceInfo> {
  record('diskSpace', path)
  return { availableBytes: maint.availableBytes, totalBytes: maint.availableBytes } as DiskSpaceInfo
}

export async function writeText(path: string, text: string): Promise<void> {
  record('writeText', path)
  await fs.writeFile(path, text, 'utf8')
}

/** The host records the move's copy as its target (the fake only notes the call). */
export async function recordMoveTarget(path: string): Promise<void> {
  record('recordMoveTarget', path)
}

export async function openFolder(): Promise<string | null> {
  return null
}

const contract: Pick<typeof Shell, 'readDir' | 'remove' | 'copyFiles' | 'syncPaths' | 'pathRelation' | 'writeText'> = {
  readDir,
  remove,
  copyFiles,
  syncPaths,
  pathRelation,
  writeText,
}
void contract
