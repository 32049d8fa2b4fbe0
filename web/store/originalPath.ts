// Where an original copy lives inside Originals: "<shard>/<sha256>.<ext>",
// the shard being the hash's first two hex digits. Always "/" as separator.

export const DEFAULT_IMAGE_EXT = 'jpg'
const MAX_REL_PATH_LENGTH = 96

const EXT_ALIASES: Record<string, string> = { jpeg: 'jpg', jpe: 'jpg', tif: 'tiff', heif: 'heic' }

/** MIME type of each image file extension the program reads (lower case, no dot). */
export const IMAGE_MIME_BY_EXT: Readonly<Record<string, string>> = Object.freeze({
  png: 'image/png',
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  webp: 'image/webp',
  gif: 'image/gif',
  bmp: 'image/bmp',
})

/** MIME type of a file name's or path's extension (any case), or "" for an unknown one. */
export function imageMimeOfName(name: unknown): string {
  if (typeof name !== 'string') return ''
  const m = /\.([^./\\]+)$/.exec(name)
  return (m && Object.hasOwn(IMAGE_MIME_BY_EXT, m[1].toLowerCase()) && IMAGE_MIME_BY_EXT[m[1].toLowerCase()]) || ''
}

export function normalizeSha256Hex(value: unknown): string {
  if (typeof value !== 'string') return ''
  const hex = value.trim().toLowerCase()
  return /^[0-9a-f]{64}$/.test(hex) ? hex : ''
}

export function normalizeImageExt(value: unknown): string {
  if (typeof value !== 'string') return ''
  let ext = value.trim().toLowerCase()
  if (ext.startsWith('.')) ext = ext.slice(1)
  if (!/^[a-z0-9]{1,8}$/.test(ext)) return ''
  return EXT_ALIASES[ext] ?? ext
}

export function extFromFileName(name: unknown): string {
  if (typeof name !== 'string') return DEFAULT_IMAGE_EXT
  const dot = name.lastIndexOf('.')
  if (dot <= 0 || dot === name.length - 1) return DEFAULT_IMAGE_EXT
  return normalizeImageExt(name.slice(dot + 1)) || DEFAULT_IMAGE_EXT
}

export function originalRelPath(hash: unknown, ext: unknown): string {
  const hex = normalizeSha256Hex(hash)
  if (!hex) return ''
  return `${hex.slice(0, 2)}/${hex}.${normalizeImageExt(ext) || DEFAULT_IMAGE_EXT}`
}

export function shardOfRelPath(rel: unknown): string {
  if (typeof rel !== 'string') return ''
  const segs = rel.split('/')
  return segs.length === 2 ? segs[0] : ''
}

/** The SHA-256 that a relative path "<2 hex>/<sha256>.<ext>" names (checked by `isOriginalRelPath`). */
export function hashOfRelPath(rel: string): string {
  return rel.slice(3, 67)
}

export function isOriginalRelPath(value: unknown): boolean {
  if (typeof value !== 'string' || value.length === 0 || value.length > MAX_REL_PATH_LENGTH) return false
  const segs = value.split('/')
  if (segs.length !== 2) return false
  const [shard, file] = segs
  if (!/^[0-9a-f]{2}$/.test(shard)) return false
  const dot = file.lastIndexOf('.')
  if (dot <= 0 || dot === file.length - 1) return false
  const hex = file.slice(0, dot)
  const ext = file.slice(dot + 1)
  return /^[0-9a-f]{64}$/.test(hex) && hex.startsWith(shard) && normalizeImageExt(ext) === ext
}
