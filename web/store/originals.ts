// The original-copy store: byte-exact copies of every photo, stored once per
// content under the active library folder's Originals folder.
import { fail, failureOf, ok, readBytes, storeBytes, type Result } from '../shell'
import { getDataRoot } from './dataRoot'
import { ORIGINALS_DIR, joinPath } from './libraryPath'
import { hashOfRelPath, isOriginalRelPath, originalRelPath } from './originalPath'
import { waitLibraryFree } from './libraryLock'

export const HASH_MISMATCH_TEXT = '原图内容与校验值不一致'

/** Lower-case hexadecimal SHA-256 of the bytes. */
export async function sha256Hex(bytes: Uint8Array): Promise<string> {
  const digest = await globalThis.crypto.subtle.digest('SHA-256', bytes as Uint8Array<ArrayBuffer>)
  return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, '0')).join('')
}

export async function originalsDir(): Promise<string> {
  return joinPath(await getDataRoot(), ORIGINALS_DIR)
}

/** Absolute path of a stored original, or "" for a path that fails the rule (asks nothing). */
export async function originalAbsPath(rel: unknown): Promise<string> {
  if (!isOriginalRelPath(rel)) return ''
  const [shard, file] = (rel as string).split('/')
  return joinPath(await originalsDir(), shard, file)
}

export interface WriteOriginalInput {
  hash: unknown
  ext?: unknown
  bytes: Uint8Array | null | undefined
  /** The caller itself holds the library-write lock (a restore); everyone else waits until it is free. */
  underLibraryLock?: boolean
}

export interface StoredOriginal {
  /** Relative path of the stored copy ("" when the hash is not SHA-256 hex or there are no bytes). */
  rel: string
  /** The host's 400 px JPEG thumbnail of the bytes, when the host stored them. */
  thumb: Uint8Array | null
}

/**
 * Stores the bytes under their hash, through the host: it refuses bytes
 * whose digest is not the hash, lets the file appear only complete, replaces
 * a stored file of the wrong size (left by a crash), and makes the thumbnail
 * on the way. A failure names the path it was writing.
 */
export async function storeOriginal(input: WriteOriginalInput): Promise<Result<StoredOriginal>> {
  const rel = originalRelPath(input?.hash, input?.ext)
  const bytes = input?.bytes
  if (!rel || !bytes || bytes.length === 0) return ok({ rel: '', thumb: null })
  const failed = (code: Parameters<typeof fail>[0], message: string) => fail(code, `原图写入失败（${rel}）：${message}`)
  const hash = hashOfRelPath(rel)
  const ext = rel.slice(rel.lastIndexOf('.') + 1)
  try {
    // Never into a library that a move is copying or a cleanup is working on.
    if (!input.underLibraryLock) await waitLibraryFree()
    const res = await storeBytes(bytes, { library: await getDataRoot(), ext, expect: hash })
    if (!res.ok) return failed(res.code, res.code === 'hash_mismatch' ? HASH_MISMATCH_TEXT : res.message)
    if (res.originalError || !res.originalPath) return failed('failed', res.originalError || '原图没有存入')
    if (res.hash !== hash) return failed('hash_mismatch', HASH_MISMATCH_TEXT)
    return ok({ rel: res.originalPath, thumb: res.thumb.length ? res.thumb : null })
  } catch (e) {
    const f = failureOf(e)
    return failed(f.code, f.message)
  }
}

/** `storeOriginal` answering only the relative path. */
export async function writeOriginal(input: WriteOriginalInput): Promise<Result<string>> {
  const res = await storeOriginal(input)
  return res.ok ? ok(res.value.rel) : res
}

/** Bytes of a data: URL with base64 content, or null. */
export function dataUrlToBytes(text: unknown): Uint8Array | null {
  if (typeof text !== 'string') return null
  const comma = text.indexOf(',')
  if (comma < 1) return null
  if (!/;base64/i.test(text.slice(0, comma))) return null
  try {
    const bin = atob(text.slice(comma + 1))
    if (bin.length === 0) return null
    const out = new Uint8Array(bin.length)
    for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i)
    return out
  } catch (e) {
    console.error('dataURL 解析失败', e)
    return null
  }
}

/** The stored original's bytes, or null (invalid path, no library folder, missing or unreadable file). */
export async function readOriginal(rel: unknown, opts: { silent?: boolean } = {}): Promise<Uint8Array | null> {
  if (!isOriginalRelPath(rel)) return null
  try {
    return await readBytes(await originalAbsPath(rel))
  } catch (e) {
    if (!opts.silent) console.error('原图读取失败', rel, e)
    return null
  }
}
