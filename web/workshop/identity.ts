// The two identities of workshop bytes: their SHA-256 and the content tag.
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
