// Small tools shared by the maintenance jobs: their one error type and the
// result they answer with, a bounded pool of async workers, a progress
// throttle, the text digest and the image type sniffer.
import { errorText, fail, failureOf, ok, type ErrorCode, type Failure, type Result } from '../shell'
import { holdLibrary } from '../store'

/**
 * A job's own refusal or stop, thrown inside the jobs: the code of the
 * failure and the text the user reads. Nothing else is shown as it stands.
 */
export class JobError extends Error {
  override name = 'JobError'
  constructor(
    readonly code: ErrorCode,
    message: string,
  ) {
    super(message)
  }
}

/** A failure with the error it came from, for the one log line where it is shown. */
type JobFailure = Failure & { cause?: unknown }

/**
 * A job's end in the page's one result shape. Its own refusals and a cancel
 * keep their code and text; anything unforeseen answers `fallback` with the
 * host's code and carries the error itself as `cause`, for the log.
 */
export async function settleJob<T>(work: () => Promise<T>, fallback: string): Promise<Result<T>> {
  try {
    return ok(await work())
  } catch (e) {
    if (e instanceof JobError) return fail(e.code, e.message)
    const failure: JobFailure = { ...fail(failureOf(e).code, fallback), cause: e }
    return failure
  }
}

/**
 * Runs `work` holding the library under `label`. When another job holds it,
 * the refusal is the job's own (`unavailable`), its text naming that job.
 */
export async function holdForJob<T>(label: string, work: () => Promise<T>): Promise<T> {
  let started = false
  try {
    return await holdLibrary(label, () => {
      started = true
      return work()
    })
  } catch (e) {
    if (!started) throw new JobError('unavailable', errorText(e))
    throw e
  }
}

/** Runs `worker` over `items` with at most `size` at once; the first failure stops the pool and is thrown. */
export async function runPool<T>(
  items: readonly T[],
  size: number,
  worker: (item: T, index: number) => Promise<void>,
  beforeEach?: () => void,
): Promise<void> {
  if (items.length === 0) return
  const n = Math.max(1, Math.min(Math.floor(size) || 1, items.length))
  let next = 0
  let failed = false
  let firstError: unknown
  const loop = async () => {
    while (!failed && next < items.length) {
      const i = next++
      try {
        beforeEach?.()
        await worker(items[i], i)
      } catch (e) {
        if (!failed) {
          failed = true
          firstError = e
        }
        return
      }
    }
  }
  await Promise.all(Array.from({ length: n }, loop))
  if (failed) throw firstError
}

/**
 * Starts `work` for the items in their order, keeping at most `width` started
 * and not yet taken, so a reader that takes the results in the same order
 * rarely waits. `take(i)` answers the result of `items[i]` (starting it if
 * it was not); a result is handed out once and then let go.
 */
export function workAhead<T, R>(items: readonly T[], width: number, work: (item: T) => Promise<R>) {
  const n = Math.max(1, Math.floor(width) || 1)
  const started = new Map<number, Promise<R>>()
  let next = 0
  let taken = 0
  const start = (i: number) => {
    const p = work(items[i])
    // A result nobody takes (the reader stopped) must not become an unhandled rejection.
    p.catch(() => undefined)
    started.set(i, p)
  }
  const fill = () => {
    while (next < items.length && next - taken < n) start(next++)
  }
  fill()
  return {
    take(i: number): Promise<R> {
      if (i >= next) {
        // The reader skipped ahead: what lies before it is never started.
        next = i
        start(next++)
      }
      const p = started.get(i)
      started.delete(i)
      taken = Math.max(taken, i + 1)
      fill()
      return p ?? work(items[i])
    },
  }
}

const MIN_GAP_MS = 100

/** Hands the newest record to `callback` at most every 100 ms; `flush` delivers the pending one at once. */
export function progressThrottle<T>(callback: ((record: T) => void) | undefined) {
  if (typeof callback !== 'function') return { update: (_: T) => {}, flush: () => {} }
  let pending: { record: T } | null = null
  let last = 0
  let timer: ReturnType<typeof setTimeout> | null = null
  const deliver = () => {
    if (!pending) return
    const { record } = pending
    pending = null
    last = Date.now()
    try {
      callback(record)
    } catch (e) {
      console.error('[backupRunner] 进度回调出错', e)
    }
  }
  const tick = () => {
    timer = null
    if (!pending) return
    const wait = MIN_GAP_MS - (Date.now() - last)
    if (wait > 0) timer = setTimeout(tick, wait)
    else deliver()
  }
  return {
    update(record: T) {
      pending = { record }
      if (timer === null) timer = setTimeout(tick, 0)
    },
    flush() {
      if (timer !== null) clearTimeout(timer)
      timer = null
      deliver()
    },
  }
}

/** Lower-case hex SHA-256 of the text's UTF-8 bytes; "" when no digest is available. */
export async function sha256OfText(text: string, logTag = '[backupRunner]'): Promise<string> {
  const subtle = globalThis.crypto?.subtle
  if (!subtle || typeof subtle.digest !== 'function') return ''
  try {
    const digest = await subtle.digest('SHA-256', new TextEncoder().encode(text))
    return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, '0')).join('')
  } catch (e) {
    console.error(`${logTag} 计算索引 sha256 失败`, e)
    return ''
  }
}

/** The image type by the first bytes; "image/jpeg" when unknown. */
export function sniffImageMime(bytes: Uint8Array): string {
  if (!bytes || bytes.length < 4) return 'image/jpeg'
  const [a, b, c, d] = bytes
  if (a === 0xff && b === 0xd8 && c === 0xff) return 'image/jpeg'
  if (a === 0x89 && b === 0x50 && c === 0x4e && d === 0x47) return 'image/png'
  if (a === 0x47 && b === 0x49 && c === 0x46 && d === 0x38) return 'image/gif'
  if (a === 0x52 && b === 0x49 && c === 0x46 && d === 0x46) return 'image/webp'
  if (a === 0x42 && b === 0x4d) return 'image/bmp'
  return 'image/jpeg'
}

/** The caller's stop request as a check that throws a `canceled` JobError with `text` once the signal is aborted. */
export function cancelCheck(signal: AbortSignal | undefined, text: string): () => void {
  return () => {
    if (signal?.aborted) throw new JobError('canceled', text)
  }
}
