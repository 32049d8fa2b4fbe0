/// <reference types="node" />
// The store's stand-in for the host module, plus the listing and removal
// calls the maintenance jobs use, all on the real disk of a temporary folder.
import * as fs from 'node:fs/promises'
import * as nodePath from 'node:path'
import type * as Shell from '../../shell'
import type { DirEntry } from '../../shell'
import { fake } from '../../store/testing/fakeShell'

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

const contract: Pick<typeof Shell, 'readDir' | 'remove'> = { readDir, remove }
void contract
