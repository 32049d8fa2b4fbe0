// Metadata removal from encoded JPEG, PNG and WebP bytes. Each walk returns
// the cleaned bytes, or the input unchanged with `malformed` set when the
// structure cannot be followed: such bytes are never counted as cleaned.

interface StripResult {
  bytes: Uint8Array
  /** The structure could not be followed; `bytes` is the input unchanged. */
  malformed: boolean
}

const malformed = (bytes: Uint8Array): StripResult => ({ bytes, malformed: true })

class ByteSink {
  private parts: Uint8Array[] = []
  private length = 0
  push(part: Uint8Array) {
    this.parts.push(part)
    this.length += part.length
  }
  get size() {
    return this.length
  }
  concat(): Uint8Array {
    const out = new Uint8Array(this.length)
    let at = 0
    for (const p of this.parts) {
      out.set(p, at)
      at += p.length
    }
    return out
  }
}

const ascii = (bytes: Uint8Array, at: number, n: number) => String.fromCharCode(...bytes.subarray(at, at + n))

// ── JPEG ──────────────────────────────────────────────────────────────────

/** Orientation (1..8) from the payload of an APP1 "Exif" segment, 0 when absent or unreadable. */
export function exifOrientation(payload: Uint8Array): number {
  if (payload.length < 14 || ascii(payload, 0, 6) !== 'Exif\0\0') return 0
  const tiff = payload.subarray(6)
  const order = ascii(tiff, 0, 2)
  if (order !== 'II' && order !== 'MM') return 0
  const view = new DataView(tiff.buffer, tiff.byteOffset, tiff.byteLength)
  const le = order === 'II'
  if (view.getUint16(2, le) !== 42) return 0
  const ifd = view.getUint32(4, le)
  if (ifd + 2 > tiff.length) return 0
  const count = view.getUint16(ifd, le)
  for (let i = 0; i < count; i++) {
    const at = ifd + 2 + i * 12
    if (at + 12 > tiff.length) return 0
    if (view.getUint16(at, le) !== 0x0112) continue
    if (view.getUint16(at + 2, le) !== 3) return 0
    const value = view.getUint16(at + 8, le)
    return value >= 1 && value <= 8 ? value : 0
  }
  return 0
}

/** A whole APP1 segment holding an Exif block with only the Orientation tag. */
function minimalExifSegment(orientation: number): Uint8Array {
  const tiff = [
    0x4d, 0x4d, 0x00, 0x2a, 0x00, 0x00, 0x00, 0x08, // big-endian header, IFD0 at 8
    0x00, 0x01, // one entry
    0x01, 0x12, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, // Orientation, SHORT, count 1
    0x00, orientation & 0xff, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, // no next IFD
  ]
  const payload = [0x45, 0x78, 0x69, 0x66, 0x00, 0x00, ...tiff]
  const length = payload.length + 2
  return new Uint8Array([0xff, 0xe1, length >> 8, length & 0xff, ...payload])
}

const DROPPED_JPEG = new Set([0xe1, 0xec, 0xed, 0xef, 0xfe])

function isMpfSegment(bytes: Uint8Array, start: number, end: number): boolean {
  return end - start >= 8 && ascii(bytes, start + 4, 4) === 'MPF\0'
}

/**
 * Drops APP1 (Exif, XMP), APP12, APP13, APP15, comments and the APP2 "MPF"
 * index, keeps everything else (ICC profile, tables, frames), walks every scan
 * to the end-of-image marker and drops what follows it (secondary images
 * carry their own Exif). An orientation other than 1 comes back as a minimal
 * Exif block so the picture stays upright.
 */
export function stripJpegChecked(bytes: Uint8Array): StripResult {
  if (bytes.length < 4 || bytes[0] !== 0xff || bytes[1] !== 0xd8) return malformed(bytes)
  const out = new ByteSink()
  out.push(bytes.subarray(0, 2))
  let orientation = 0
  let exifAt = -1 // output offset where the first Exif block stood
  let sawScan = false
  let pos = 2
  const n = bytes.length
  while (pos + 1 < n) {
    if (bytes[pos] !== 0xff) return malformed(bytes)
    // Fill bytes: any number of 0xFF before the marker byte.
    while (pos + 1 < n && bytes[pos + 1] === 0xff) pos++
    if (pos + 1 >= n) break
    const m = bytes[pos + 1]
    if (m === 0xd9) {
      if (!sawScan) return malformed(bytes)
      out.push(bytes.subarray(pos, pos + 2))
      return { bytes: withOrientation(out.concat(), exifAt, orientation), malformed: false }
    }
    if (m === 0xd8 || m === 0x01 || (m >= 0xd0 && m <= 0xd7)) {
      pos += 2
      continue
    }
    if (pos + 4 > n) return malformed(bytes)
    const len = (bytes[pos + 2] << 8) | bytes[pos + 3]
    if (len < 2) return malformed(bytes)
    const end = pos + 2 + len
    if (end > n) return malformed(bytes)
    if (m === 0xe1 && exifAt < 0 && ascii(bytes, pos + 4, 6) === 'Exif\0\0') {
      orientation = exifOrientation(bytes.subarray(pos + 4, end))
      exifAt = out.size
    }
    const dropped = DROPPED_JPEG.has(m) || (m === 0xe2 && isMpfSegment(bytes, pos, end))
    if (!dropped) out.push(bytes.subarray(pos, end))
    pos = end
    if (m === 0xda) {
      sawScan = true
      pos = copyEntropyData(bytes, pos, out)
      if (pos < 0) return malformed(bytes) // the scan never ends
    }
  }
  return malformed(bytes) // no end-of-image marker
}

/** Copies a scan's entropy-coded data; returns the position of the marker after it, or -1. */
function copyEntropyData(bytes: Uint8Array, start: number, out: ByteSink): number {
  const n = bytes.length
  let p = start
  while (p + 1 < n) {
    if (bytes[p] !== 0xff) {
      p++
      continue
    }
    const next = bytes[p + 1]
    if (next === 0x00 || (next >= 0xd0 && next <= 0xd7)) p += 2
    else if (next === 0xff) p++
    else break
  }
  if (p + 1 >= n) return -1
  // A 0xFF right before the marker is fill (data bytes 0xFF are always followed by 0x00).
  let end = p
  while (end > start && bytes[end - 1] === 0xff) end--
  out.push(bytes.subarray(start, end))
  return p
}

function withOrientation(bytes: Uint8Array, at: number, orientation: number): Uint8Array {
  if (at < 0 || orientation <= 1) return bytes
  const seg = minimalExifSegment(orientation)
  const result = new Uint8Array(bytes.length + seg.length)
  result.set(bytes.subarray(0, at), 0)
  result.set(seg, at)
  result.set(bytes.subarray(at), at + seg.length)
  return result
}

// ── PNG ───────────────────────────────────────────────────────────────────

const PNG_SIGNATURE = [137, 80, 78, 71, 13, 10, 26, 10]
const DROPPED_PNG = new Set(['eXIf', 'tEXt', 'iTXt', 'zTXt', 'tIME'])

export function stripPngChecked(bytes: Uint8Array): StripResult {
  if (bytes.length < 8 || PNG_SIGNATURE.some((b, i) => bytes[i] !== b)) return malformed(bytes)
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength)
  const out = new ByteSink()
  out.push(bytes.subarray(0, 8))
  let pos = 8
  while (pos + 8 <= bytes.length) {
    const len = view.getInt32(pos, false)
    if (len < 0) return malformed(bytes)
    const type = ascii(bytes, pos + 4, 4)
    const end = pos + 12 + len
    if (end > bytes.length) return malformed(bytes)
    if (!DROPPED_PNG.has(type)) out.push(bytes.subarray(pos, end))
    pos = end
    if (type === 'IEND') return { bytes: out.concat(), malformed: false }
  }
  return malformed(bytes) // no IEND
}

// ── WebP ──────────────────────────────────────────────────────────────────

export function stripWebpChecked(bytes: Uint8Array): StripResult {
  if (bytes.length < 12 || ascii(bytes, 0, 4) !== 'RIFF' || ascii(bytes, 8, 4) !== 'WEBP') return malformed(bytes)
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength)
  const kept: Uint8Array[] = []
  let pos = 12
  while (pos + 8 <= bytes.length) {
    const fourcc = ascii(bytes, pos, 4)
    const size = view.getInt32(pos + 4, true)
    if (size < 0) return malformed(bytes)
    const end = pos + 8 + size + (size % 2)
    if (end > bytes.length) return malformed(bytes)
    if (fourcc !== 'EXIF' && fourcc !== 'XMP ') {
      const chunk = bytes.slice(pos, end)
      if (fourcc === 'VP8X' && size >= 1) chunk[8] &= ~(0x08 | 0x04)
      kept.push(chunk)
    }
    pos = end
  }
  if (kept.length === 0) return malformed(bytes)
  const body = kept.reduce((s, c) => s + c.length, 0)
  const out = new Uint8Array(12 + body)
  out.set([0x52, 0x49, 0x46, 0x46], 0)
  new DataView(out.buffer).setUint32(4, 4 + body, true)
  out.set([0x57, 0x45, 0x42, 0x50], 8)
  let at = 12
  for (const c of kept) {
    out.set(c, at)
    at += c.length
  }
  return { bytes: out, malformed: false }
}

/** JPEG, PNG and WebP go through their walks; other types are left alone (and not malformed). */
export function stripMetadataChecked(bytes: Uint8Array, mime: string): StripResult {
  switch (mime) {
    case 'image/jpeg':
      return stripJpegChecked(bytes)
    case 'image/png':
      return stripPngChecked(bytes)
    case 'image/webp':
      return stripWebpChecked(bytes)
    default:
      return { bytes, malformed: false }
  }
}

export const stripMetadataByMime = (bytes: Uint8Array, mime: string) => stripMetadataChecked(bytes, mime).bytes
