// The one rule for turning a user's text (a photo or item name) into a file
// name: no path separators, NUL or control characters, no leading or trailing
// dots or blanks, never "." or "..", at most 255 bytes of UTF-8. A backslash
// is an ordinary character in a Linux file name and is kept.

export const FILE_NAME_MAX_BYTES = 255

const encoder = new TextEncoder()

export function utf8ByteLength(text: string): number {
  return encoder.encode(text).length
}

/** Cuts whole characters off the end until the text fits in `maxBytes` of UTF-8. */
function truncateToBytes(text: string, maxBytes: number): string {
  if (utf8ByteLength(text) <= maxBytes) return text
  const chars = Array.from(text)
  let bytes = 0
  let end = 0
  for (; end < chars.length; end += 1) {
    const size = utf8ByteLength(chars[end])
    if (bytes + size > maxBytes) break
    bytes += size
  }
  return chars.slice(0, end).join('')
}

const TRIM_EDGES = /^[\s.]+|[\s.]+$/gu

/**
 * A safe file name made from `text`, or `fallback` when nothing usable is
 * left. Separators and control characters become "_"; `maxBytes` lets a caller
 * keep room for what it appends (an extension, a copy number).
 */
export function sanitizeFileName(text: unknown, opts: { fallback?: string; maxBytes?: number } = {}): string {
  const maxBytes = Math.max(1, Math.min(opts.maxBytes ?? FILE_NAME_MAX_BYTES, FILE_NAME_MAX_BYTES))
  const raw = typeof text === 'string' ? text : ''
  // eslint-disable-next-line no-control-regex
  let name = raw.replace(/[/\u0000-\u001f\u007f]/g, '_').replace(TRIM_EDGES, '')
  name = truncateToBytes(name, maxBytes).replace(TRIM_EDGES, '')
  if (name === '' || name === '.' || name === '..') {
    return opts.fallback === undefined ? '' : sanitizeFileName(opts.fallback, { maxBytes })
  }
  return name
}
