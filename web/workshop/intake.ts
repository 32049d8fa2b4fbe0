// Taking pictures into the workshop through the host: files and library
// originals by path, pictures that exist only in the page by their bytes.
// The host answers in groups as it finishes; answers are handed on in the
// order of the sources, each as soon as every earlier one has arrived.
import { intakeBytes, workshopIntake, type IntakeItem, type IntakeJob, type ErrorCode } from '../shell'
import { imageBytesOf, isOriginalRelPath, originalAbsPath, type PhotoRecord } from '../store'

export interface IntakeSource {
  /** Where the host reads the picture (a file, a library original). */
  readPath?: string | null
  bytes?: Uint8Array
  load?: () => Promise<Uint8Array>
  /** Bytes to take in instead when the file at `readPath` cannot be read (a library photo's thumbnail). */
  fallback?: () => Promise<Uint8Array | null>
  /** The SHA-256 the file had when the host made its copies before, whose copies it may answer with. */
  known?: string
}

interface IntakeAnswer {
  result: IntakeItem
  /** The bytes the picture was taken in from, for a source without a path (else null). */
  bytes: Uint8Array | null
}

export interface IntakeDeps {
  workshopIntake(paths: readonly string[], known?: readonly string[]): IntakeJob
  intakeBytes(bytes: Uint8Array): Promise<IntakeItem>
}

const defaultDeps: IntakeDeps = { workshopIntake, intakeBytes }

/** Failures of reading the file rather than of the picture in it. */
const READ_CODES = new Set<ErrorCode>(['not_found', 'permission_denied', 'out_of_scope', 'is_directory', 'not_directory', 'not_regular_file', 'name_too_long'])

export function isReadFailure(result: IntakeItem): boolean {
  return !result.ok && READ_CODES.has(result.code)
}

const failed = (index: number, message: string, code: ErrorCode = 'not_found'): IntakeItem => ({ index, ok: false, code, message })

/** Byte sources taken in at the same time. */
const BYTE_LANES = 3

export async function intakeInOrder(
  sources: readonly IntakeSource[],
  ready: (index: number, answer: IntakeAnswer) => void,
  deps: IntakeDeps = defaultDeps,
): Promise<void> {
  const answers: Array<IntakeAnswer | undefined> = new Array(sources.length)
  let nextReady = 0
  const settle = (index: number, answer: IntakeAnswer) => {
    answers[index] = answer
    while (nextReady < sources.length && answers[nextReady]) {
      const a = answers[nextReady]!
      answers[nextReady] = undefined
      ready(nextReady++, a)
    }
  }

  async function byBytes(index: number, getBytes: () => Promise<Uint8Array | null>): Promise<void> {
    let bytes: Uint8Array | null = null
    try {
      bytes = await getBytes()
    } catch (e) {
      console.warn('[PhotoWorkshop] 读取图片失败', e)
    }
    if (!bytes || bytes.length === 0) return settle(index, { result: failed(index, '读取图片失败'), bytes: null })
    try {
      const result = await deps.intakeBytes(bytes)
      settle(index, { result: { ...result, index }, bytes: result.ok ? bytes : null })
    } catch (e) {
      settle(index, { result: failed(index, String((e as Error)?.message ?? e), 'invalid_data'), bytes: null })
    }
  }

  const byteQueue: Array<() => Promise<void>> = []
  const byPath: number[] = []
  sources.forEach((src, index) => {
    if (src.readPath) byPath.push(index)
    else if (src.bytes) byteQueue.push(() => byBytes(index, async () => src.bytes ?? null))
    else if (src.load) byteQueue.push(() => byBytes(index, src.load!))
    else settle(index, { result: failed(index, '读取图片失败'), bytes: null })
  })

  const lanes = Array.from({ length: Math.min(BYTE_LANES, byteQueue.length) }, async () => {
    for (let job = byteQueue.shift(); job; job = byteQueue.shift()) await job()
  })

  const pathRun = (async () => {
    if (byPath.length === 0) return
    const late = new Map<number, Promise<void>>()
    const open = (index: number | undefined): index is number =>
      index !== undefined && index >= nextReady && !answers[index] && !late.has(index)
    const take = (pos: number, result: IntakeItem) => {
      const index = byPath[pos]
      if (!open(index)) return
      const src = sources[index]
      if (!result.ok && src.fallback && isReadFailure(result)) late.set(index, byBytes(index, src.fallback))
      else settle(index, { result: { ...result, index }, bytes: null })
    }
    try {
      for await (const group of deps.workshopIntake(
        byPath.map((i) => sources[i].readPath!),
        byPath.map((i) => sources[i].known ?? ''),
      ).groups) {
        for (const result of group) take(result.index, result)
      }
    } catch (e) {
      console.warn('[PhotoWorkshop] 读取图片失败', e)
    }
    // Paths the host gave no answer for count as unreadable files.
    byPath.forEach((index, pos) => {
      if (open(index)) take(pos, failed(pos, '读取图片失败'))
    })
    await Promise.all(late.values())
  })()

  await Promise.all([...lanes, pathRun])
}

/**
 * Where a library photo's picture comes from: its original file (the
 * thumbnail when that cannot be read), else the thumbnail's bytes; null when
 * it has none.
 */
export async function photoReadSource(photo: PhotoRecord): Promise<Pick<IntakeSource, 'bytes' | 'readPath' | 'fallback'> | null> {
  if (isOriginalRelPath(photo.original_path)) {
    const readPath = await originalAbsPath(photo.original_path).catch(() => '')
    if (readPath) return { readPath, fallback: () => imageBytesOf(photo).catch(() => null) }
  }
  const bytes = await imageBytesOf(photo).catch(() => null)
  return bytes && bytes.length > 0 ? { bytes } : null
}
