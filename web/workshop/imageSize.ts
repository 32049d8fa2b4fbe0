// Pixel size of an encoded image read from its header, as the web view shows
// it (a JPEG's Exif orientation 5 to 8 swaps the sides). Null when the header
// cannot be read; the caller then decodes the image.
import { exifOrientation } from './metadata'

export interface PixelSize {
  width: number
  height: number
}

const ascii = (b: Uint8Array, at: number, n: number) => String.fromCharCode(...b.subarray(at, at + n))

function jpegSize(b: Uint8Array): PixelSize | null {
  let pos = 2
  let orientation = 1
  while (pos + 4 <= b.length) {
    if (b[pos] !== 0xff) return null
    const m = b[pos + 1]
    if (m === 0xff) {
      pos++
      continue
    }
    if (m === 0xd8 || m === 0x01 || (m >= 0xd0 && m <= 0xd7)) {
      pos += 2
      continue
    }
    const len = (b[pos + 2] << 8) | b[pos + 3]
    if (len < 2 || pos + 2 + len > b.length) return null
    if (m === 0xe1 && orientation === 1) {
      const o = exifOrientation(b.subarray(pos + 4, pos + 2 + len))
      if (o) orientation = o
    }
    const isSof = m >= 0xc0 && m <= 0xcf && m !== 0xc4 && m !== 0xc8 && m !== 0xcc
    if (isSof && len >= 7) {
      const height = (b[pos + 5] << 8) | b[pos + 6]
      const width = (b[pos + 7] << 8) | b[pos + 8]
      if (!width || !height) return null
      return orientation >= 5 ? { width: height, height: width } : { width, height }
    }
    if (m === 0xda || m === 0xd9) return null
    pos += 2 + len
  }
  return null
}

export function imageSizeOf(b: Uint8Array): PixelSize | null {
  if (b.length < 24) return null
  const v = new DataView(b.buffer, b.byteOffset, b.byteLength)
  if (b[0] === 0xff && b[1] === 0xd8) return jpegSize(b)
  if (ascii(b, 1, 3) === 'PNG' && ascii(b, 12, 4) === 'IHDR') return { width: v.getUint32(16), height: v.getUint32(20) }
  if (ascii(b, 0, 3) === 'GIF') return { width: v.getUint16(6, true), height: v.getUint16(8, true) }
  if (ascii(b, 0, 2) === 'BM' && b.length >= 26) {
    return { width: Math.abs(v.getInt32(18, true)), height: Math.abs(v.getInt32(22, true)) }
  }
  if (ascii(b, 0, 4) === 'RIFF' && ascii(b, 8, 4) === 'WEBP' && b.length >= 30) {
    const kind = ascii(b, 12, 4)
    if (kind === 'VP8X') {
      const w = 1 + (b[24] | (b[25] << 8) | (b[26] << 16))
      const h = 1 + (b[27] | (b[28] << 8) | (b[29] << 16))
      return { width: w, height: h }
    }
    if (kind === 'VP8 ') return { width: v.getUint16(26, true) & 0x3fff, height: v.getUint16(28, true) & 0x3fff }
    if (kind === 'VP8L') {
      const bits = v.getUint32(21, true)
      return { width: (bits & 0x3fff) + 1, height: ((bits >> 14) & 0x3fff) + 1 }
    }
  }
  return null
}
