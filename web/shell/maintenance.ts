// Host commands of the maintenance jobs (backup, restore, library move):
// copies and flushes run in the host on its worker threads, never byte by
// byte through the page.
import { call } from './host'
import { wireFailure } from './ingest'
import type { Failure } from './result'

export interface CopyPair {
  from: string
  to: string
}

/** One pair's outcome, in the order of the pairs. */
export type CopyResult = { ok: true; size: number } | Failure

export interface PathRelation {
  /** Both name one place (links, bind mounts and other spellings included). */
  same: boolean
  aInsideB: boolean
  bInsideA: boolean
}

/**
 * Copies each file to its target through a temporary name in the target
 * folder (missing folders are made). A link at the source is reported, never
 * followed; an existing target is refused unless `overwrite`.
 */
export async function copyFiles(pairs: readonly CopyPair[], opts: { overwrite?: boolean } = {}): Promise<CopyResult[]> {
  const wire = await call<Array<{ ok: boolean; size?: number; error?: string; code?: string }>>('copy_files', {
    pairs: pairs.map((p) => ({ from: p.from, to: p.to })),
    overwrite: opts.overwrite === true,
  })
  return wire.map((w) => (w && w.ok === true ? { ok: true as const, size: Number(w.size ?? 0) } : wireFailure(w)))
}

/** Flushes files and folders to disk (with `recursive`, everything below a folder too); rejects with the first failure. */
export async function syncPaths(paths: readonly string[], opts: { recursive?: boolean } = {}): Promise<void> {
  await call<null>('sync_paths', { paths: [...paths], recursive: opts.recursive === true })
}

/** How two paths lie to each other, judged by real paths and by (device, inode); one of them must be reachable. */
export function pathRelation(a: string, b: string): Promise<PathRelation> {
  return call<PathRelation>('path_relation', { a, b })
}
