// The host's import engine: it reads each file once, hashes it, stores the
// original copy in the library and makes the thumbnail, on its own threads.
import { call } from './host'
import { fail, isErrorCode, type Failure } from './result'

/** What the host finds out about a picture while reading it. */
export interface PictureFacts {
  /** Lower-case SHA-256 of the file's bytes. */
  hash: string
  size: number
  /** The picture as shown (orientation applied). */
  width: number
  height: number
  /** The decoder's name for the format: "jpeg", "png", "gif", "bmp", "webp". */
  format: string
}

/** One file's outcome, in the order of the paths asked for. */
export type IngestResult =
  | (PictureFacts & {
      ok: true
      /** The thumbnail: a JPEG of at most 400 px on its longest edge. */
      thumb: Uint8Array
      /** "<2 hex>/<sha256>.<ext>" once the copy is in the library, else "". */
      originalPath: string
      /** Why the copy could not be stored ("" when it was). */
      originalError: string
    })
  | Failure

/** One picture's answer as the host sends it: checked here, trusted from here on. */
export interface WireResult {
  ok: boolean
  error?: string
  code?: string
  hash?: string
  size?: number
  width?: number
  height?: number
  format?: string
  thumb?: string
  originalPath?: string
  originalError?: string
}

function bytesOfBase64(text: string): Uint8Array {
  const bin = atob(text)
  const out = new Uint8Array(bin.length)
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i)
  return out
}

export const INCOMPLETE_ANSWER = '主程序的回答不完整'

const count = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) && v >= 0 ? v : 0)
const text = (v: unknown): string => (typeof v === 'string' ? v : '')

/**
 * The facts of a picture as the host sends them (an ingest or an intake
 * answer); null when the answer names no picture (no hash).
 */
export function factsOf(w: WireResult): PictureFacts | null {
  const hash = text(w.hash)
  if (!hash) return null
  return { hash, size: count(w.size), width: count(w.width), height: count(w.height), format: text(w.format) }
}

/** A failed answer of the host for one picture: its code (`failed` when it sends none it knows) and its text. */
export function wireFailure(w: WireResult | undefined): Failure {
  return fail(isErrorCode(w?.code) ? w.code : 'failed', text(w?.error))
}

/** One picture's answer, checked: a success names its facts, else it is a failure. */
export function fromWire(w: WireResult): IngestResult {
  if (!w || w.ok !== true) return wireFailure(w)
  const facts = factsOf(w)
  if (!facts) return fail('invalid_data', INCOMPLETE_ANSWER)
  return {
    ok: true,
    ...facts,
    thumb: bytesOfBase64(text(w.thumb)),
    originalPath: text(w.originalPath),
    originalError: text(w.originalError),
  }
}

/** Files per call: the host's eight workers get two files each, and a reply stays small (thumbnails travel as base64). */
export const INGEST_CHUNK = 16

/**
 * Takes the files into the library folder (which must be the bound one) and
 * yields one outcome per path, in order. With `expect` (one SHA-256 or ""
 * per path), a file whose bytes have another hash is not stored and fails
 * with the code "hash_mismatch". The next group of files is already
 * being worked on while the caller handles the outcomes of this one.
 */
export async function* ingestFiles(
  paths: readonly string[],
  exts: readonly string[],
  library: string,
  expect?: readonly string[],
  /** The folder every path must lie in; links are then never followed. */
  within?: string,
): AsyncGenerator<IngestResult> {
  const askGroup = (start: number) => {
    const promise = call<WireResult[]>('ingest_files', {
      paths: paths.slice(start, start + INGEST_CHUNK),
      exts: exts.slice(start, start + INGEST_CHUNK),
      library,
      ...(expect ? { expect: expect.slice(start, start + INGEST_CHUNK) } : {}),
      ...(within ? { within } : {}),
    })
    promise.catch(() => {}) // reported when it is awaited
    return promise
  }
  let next = paths.length ? askGroup(0) : null
  for (let start = 0; next; start += INGEST_CHUNK) {
    const current = next
    next = start + INGEST_CHUNK < paths.length ? askGroup(start + INGEST_CHUNK) : null
    for (const w of await current) yield fromWire(w)
  }
}

export interface FileThumbnail {
  /** A JPEG of at most 400 px (or the `maxEdge` asked for) on its longest edge. */
  thumb: Uint8Array
  width: number
  height: number
  format: string
}

/**
 * The thumbnail of a file that stays where it is, made by the host from the
 * file (never read whole into the page). With `within`, the file must lie in
 * that folder and no link is followed. `maxEdge` (16 to 2048) asks for
 * another size than the 400 px of a thumbnail.
 */
export async function thumbnailFile(path: string, within?: string, maxEdge?: number): Promise<FileThumbnail> {
  const w = await call<{ thumb?: string; width?: number; height?: number; format?: string }>('thumbnail_file', {
    path,
    ...(within ? { within } : {}),
    ...(maxEdge ? { maxEdge } : {}),
  })
  return {
    thumb: bytesOfBase64(String(w?.thumb ?? '')),
    width: Number(w?.width),
    height: Number(w?.height),
    format: String(w?.format ?? ''),
  }
}
