// Pixel work done by the host: the workshop's intake (hash, size, a tile and
// a stage copy per picture), display copies for large views, and storing
// bytes that exist only in the page into the library. Derived pictures are
// served by the host under one same-origin address and used as they are.
import { byteUrl } from './fs'
import { hostError, call, listen } from './host'
import { INCOMPLETE_ANSWER, factsOf, fromWire, wireFailure, type IngestResult, type PictureFacts, type WireResult } from './ingest'
import { fail, type Failure } from './result'

const PAGE_BASE = 'moravel://localhost/'
const DERIVED_BASE = PAGE_BASE + '__derived/'

/** One picture taken in by the host. */
export type IntakeItem =
  | (PictureFacts & {
      index: number
      ok: true
      /** Address of a JPEG of at most 400 px on its longest edge (kept while `holdWorkshopCopies` names it). */
      tile: string
      /** Address of a JPEG of at most 2048 px on its longest edge. */
      stage: string
      /** The copies were there already (made before for the hash it was asked about). */
      reused?: boolean
    })
  | ({ index: number } & Failure)

interface IntakeEvent {
  job: string
  items: IntakeItem[]
  done: boolean
}

function intakeItemOf(raw: unknown, fallbackIndex: number): IntakeItem {
  const w = (raw ?? {}) as WireResult & { index?: unknown; tile?: unknown; stage?: unknown; reused?: unknown }
  const index = Number.isInteger(w.index) ? (w.index as number) : fallbackIndex
  if (w.ok !== true) return { index, ...wireFailure(w) }
  const facts = factsOf(w)
  if (!facts) return { index, ...fail('invalid_data', INCOMPLETE_ANSWER) }
  const item = { index, ok: true as const, ...facts, tile: typeof w.tile === 'string' ? w.tile : '', stage: typeof w.stage === 'string' ? w.stage : '' }
  return w.reused === true ? { ...item, reused: true } : item
}

let jobCounter = 0

export interface IntakeJob {
  /** Groups of results, in the order the host finished them; ends after the last. */
  groups: AsyncGenerator<IntakeItem[]>
  /** Drops the pictures the host has not started yet; the stream still ends. */
  cancel(): void
}

/** True for an address of a picture the host made (a tile, a stage copy). */
export function isHostCopyUrl(url: unknown): url is string {
  return typeof url === 'string' && url.startsWith(DERIVED_BASE) && url.length > DERIVED_BASE.length
}

/**
 * Asks the host to take in the pictures at these paths. Results come in
 * groups while the rest is still being made; every path gets one result
 * (an index into `paths`), ok or not. `known` gives, per path, the SHA-256
 * the file had when its copies were made ("" for none): a file that still
 * has it is answered with those copies, when the host still keeps them,
 * without being decoded again.
 */
export function workshopIntake(paths: readonly string[], known?: readonly string[]): IntakeJob {
  const job = `wi-${Date.now().toString(36)}-${++jobCounter}`
  const queue: IntakeItem[][] = []
  let finished = false
  let failure: Error | null = null
  let wake: (() => void) | null = null
  const poke = () => {
    const w = wake
    wake = null
    w?.()
  }
  let stopListening: (() => void) | null = null
  let canceled = false

  async function* groups(): AsyncGenerator<IntakeItem[]> {
    if (paths.length === 0) return
    try {
      stopListening = await listen<IntakeEvent>('workshop-intake', (payload) => {
        if (!payload || payload.job !== job) return
        const list = Array.isArray(payload.items) ? payload.items.map((it, i) => intakeItemOf(it, i)) : []
        if (list.length) queue.push(list)
        if (payload.done) finished = true
        poke()
      })
      const args = known && known.some(Boolean) ? { job, paths: [...paths], known: [...known] } : { job, paths: [...paths] }
      await call('workshop_intake', args).catch((e: unknown) => {
        failure = e instanceof Error ? e : hostError(String(e))
        poke()
      })
      // a cancel the host cannot take only means the rest still arrives
      if (canceled) void call('workshop_intake_cancel', { job }).catch(() => undefined)
      for (;;) {
        while (queue.length) yield queue.shift()!
        if (failure) throw failure
        if (finished) return
        await new Promise<void>((resolve) => (wake = resolve))
      }
    } finally {
      stopListening?.()
      stopListening = null
    }
  }

  return {
    groups: groups(),
    cancel() {
      if (canceled) return
      canceled = true
      // a cancel the host cannot take only means the rest still arrives
      void call('workshop_intake_cancel', { job }).catch(() => undefined)
    },
  }
}

async function postBytes(url: string, bytes: Uint8Array): Promise<unknown> {
  // A Uint8Array body: the host cannot take Blob or FormData bodies.
  const res = await fetch(url, { method: 'POST', body: bytes as BodyInit })
  let body: unknown = null
  try {
    body = await res.json()
  } catch {
    body = null
  }
  if (res.status !== 200 && (!body || typeof body !== 'object')) {
    throw hostError(`文件请求失败（${res.status}）`, res.headers.get('X-Moravel-Error') ?? undefined)
  }
  return body
}

/** Takes in a picture that exists only in the page (a pasted image) like `workshopIntake` does. */
export async function intakeBytes(bytes: Uint8Array): Promise<IntakeItem> {
  return intakeItemOf(await postBytes(PAGE_BASE + '__intake', bytes), 0)
}

export interface DisplayCopy {
  url: string
  width: number
  height: number
  /**
   * True when `url` is the original file itself: it already fits the size
   * asked for, so it is shown unchanged (an animation plays, a small PNG
   * stays exact). Its address serves the file's bytes as they are.
   */
  isOriginal?: boolean
}

/**
 * The picture at `path` for a view whose longest edge is `size` pixels: the
 * original file itself when its longest edge is at most `size` (`isOriginal`
 * true, `url` its own address); otherwise a copy scaled to `size`, made and
 * kept by the host (a PNG, GIF or WebP as a WebP that keeps its alpha,
 * anything else as a JPEG on the dark backdrop; the colour profile kept).
 */
export async function displayCopy(path: string, hash: string, size: number): Promise<DisplayCopy> {
  const w = await call<Partial<DisplayCopy> & { original?: unknown }>('display_copy', { path, hash, size: Math.min(16384, Math.max(16, Math.round(size))) })
  const width = Number(w?.width) || 0
  const height = Number(w?.height) || 0
  if (w?.original === true) return { url: byteUrl(path), width, height, isOriginal: true }
  const url = String(w?.url ?? '')
  if (!url) throw hostError('没有生成显示副本')
  return { url, width, height, isOriginal: false }
}

/**
 * Tells the host which of its pictures the workshop's items use (tiles and
 * stage copies, by address; others are ignored): it keeps exactly these,
 * whatever else passes through its cache, until told again. Called whenever
 * the items change while no intake runs (an intake keeps its own pictures
 * until then).
 */
export async function holdWorkshopCopies(urls: readonly string[]): Promise<void> {
  await call('workshop_hold', { names: [...new Set(urls.filter((u) => typeof u === 'string' && u.startsWith(DERIVED_BASE)))] })
}

/**
 * Stores bytes under their SHA-256 in the library's original copies (the
 * host hashes, writes, flushes and makes the thumbnail). With `expect`, bytes
 * of another hash are refused (code "hash_mismatch").
 */
export async function storeBytes(bytes: Uint8Array, opts: { library: string; ext: string; expect?: string }): Promise<IngestResult> {
  const q = new URLSearchParams({ library: opts.library, ext: opts.ext, expect: opts.expect ?? '' })
  return fromWire((await postBytes(`${PAGE_BASE}__store?${q.toString().replace(/\+/g, '%20')}`, bytes)) as WireResult)
}
