// The identities of workshop bytes and items: their SHA-256, the content tag,
// and what makes two items one.
import { sha256Hex as digestHex } from '../store'

/** Lower-case hex SHA-256; "" for empty input or when the digest is unavailable or fails. */
export async function sha256Hex(bytes: Uint8Array | null | undefined): Promise<string> {
  if (!bytes || bytes.length === 0) return ''
  try {
    if (!globalThis.crypto?.subtle?.digest) throw new Error('no digest function')
    return await digestHex(bytes)
  } catch (e) {
    console.warn('[PhotoWorkshop] 计算文件指纹失败，跳过查重', e)
    return ''
  }
}

/** "tools_" + FNV-1a 32 of the bytes + "_" + their length, both in lower-case hex. */
export function workshopContentTag(bytes: Uint8Array): string {
  let hash = 0x811c9dc5
  for (let i = 0; i < bytes.length; i++) {
    hash ^= bytes[i]
    hash = Math.imul(hash, 16777619)
  }
  return `tools_${(hash >>> 0).toString(16)}_${bytes.length.toString(16)}`
}

/**
 * What makes two workshop items one and the same, in the list, in the scene
 * and in its journal alike: the hash of the picture when it is known (a file
 * changed and handed in again is another item), else the library photo or the
 * file it came from; null when there is none of these (a pasted picture whose
 * hash could not be made is like no other).
 */
export function workshopIdentity(of: { hash?: string | null; photoId?: number | null; path?: string | null }): string | null {
  if (of.hash) return `sha256:${of.hash}`
  if (of.photoId != null) return `library:${of.photoId}`
  if (of.path) return `path:${of.path}`
  return null
}

/** The identity of an item in the list. */
export function itemIdentity(item: { rawHash: string; sourcePhotoId: number | null; sourcePath: string | null }): string | null {
  return workshopIdentity({ hash: item.rawHash, photoId: item.sourcePhotoId, path: item.sourcePath })
}
