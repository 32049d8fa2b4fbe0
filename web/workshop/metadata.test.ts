import { describe, expect, it } from 'vitest'
import {
  exifOrientation,
  stripJpegChecked,
  stripMetadataChecked,
  stripPngChecked,
  stripWebpChecked,
} from './metadata'

const bytesOf = (...parts: Array<number[] | string | Uint8Array>) => {
  const flat: number[] = []
  for (const p of parts) {
    if (typeof p === 'string') for (const c of p) flat.push(c.charCodeAt(0))
    else flat.push(...p)
  }
  return new Uint8Array(flat)
}
const u16 = (n: number) => [n >> 8, n & 0xff]
const segment = (marker: number, ...payload: Array<number[] | string | Uint8Array>) => {
  const body = bytesOf(...payload)
  return bytesOf([0xff, marker], u16(body.length + 2), body)
}
const contains = (hay: Uint8Array, needle: string) => Buffer.from(hay).includes(Buffer.from(needle, 'latin1'))

/** Exif payload (after the marker and length) with an Orientation tag and a GPS pointer. */
function exifPayload(orientation: number, littleEndian = false) {
  const w16 = (n: number) => (littleEndian ? [n & 0xff, n >> 8] : u16(n))
  const w32 = (n: number) => (littleEndian ? [n & 0xff, (n >> 8) & 0xff, (n >> 16) & 0xff, n >>> 24] : [n >>> 24, (n >> 16) & 0xff, (n >> 8) & 0xff, n & 0xff])
  const tiff = bytesOf(
    littleEndian ? 'II' : 'MM',
    w16(42),
    w32(8),
    w16(3),
    w16(0x010f), w16(2), w32(4), 'Cam\0', // Make
    w16(0x0112), w16(3), w32(1), w16(orientation), [0, 0],
    w16(0x8825), w16(4), w32(1), w32(50), // GPS IFD pointer
    w32(0),
    'GPSLatitude-39.9N',
  )
  return bytesOf('Exif\0\0', tiff)
}

function phoneJpeg(orientation = 6) {
  const scanData = [0x12, 0xff, 0x00, 0x34, 0xff, 0xd0, 0x56] // stuffed byte and a restart marker
  const secondary = bytesOf([0xff, 0xd8], segment(0xe1, exifPayload(1)), segment(0xda, [1, 2, 3]), [9, 9], [0xff, 0xd9])
  return bytesOf(
    [0xff, 0xd8],
    segment(0xe1, exifPayload(orientation)),
    segment(0xe1, 'http://ns.adobe.com/xap/1.0/\0<x:xmpmeta>GPS</x:xmpmeta>'),
    segment(0xe2, 'ICC_PROFILE\0', [1, 1, 7, 7]),
    segment(0xe2, 'MPF\0', 'MM', [0, 42]),
    segment(0xfe, 'a comment'),
    segment(0xdb, [0, 1, 2, 3]),
    [0xff, 0xff, 0xff], // fill bytes before the frame header
    segment(0xc0, [8, 0, 1, 0, 1, 1, 1, 0x11, 0]),
    segment(0xda, [1, 1, 0, 0, 63, 0]),
    scanData,
    [0xff, 0xff, 0xd9], // fill before the end of image
    secondary,
  )
}

describe('stripJpegChecked', () => {
  it('drops Exif, XMP, MPF, comments and the trailing image; keeps ICC, tables and scans', () => {
    const input = phoneJpeg(1)
    const { bytes, malformed } = stripJpegChecked(input)
    expect(malformed).toBe(false)
    expect(contains(bytes, 'GPS')).toBe(false)
    expect(contains(bytes, 'Exif')).toBe(false)
    expect(contains(bytes, 'MPF')).toBe(false)
    expect(contains(bytes, 'a comment')).toBe(false)
    expect(contains(bytes, 'ICC_PROFILE')).toBe(true)
    expect(Array.from(bytes.slice(-9))).toEqual([0x12, 0xff, 0x00, 0x34, 0xff, 0xd0, 0x56, 0xff, 0xd9])
    // exactly one start and one end of image: the secondary image is gone
    const text = Buffer.from(bytes).toString('latin1')
    expect(text.split('\xff\xd9').length - 1).toBe(1)
    expect(text.split('\xff\xd8').length - 1).toBe(1)
  })

  it.each([
    [6, true],
    [8, true],
    [3, true],
    [1, false],
  ])('orientation %i is written back as a minimal Exif: %s', (orientation, expectExif) => {
    const { bytes } = stripJpegChecked(phoneJpeg(orientation))
    expect(contains(bytes, 'Exif')).toBe(expectExif)
    expect(contains(bytes, 'GPS')).toBe(false)
    expect(contains(bytes, 'Cam')).toBe(false)
    if (expectExif) {
      expect([bytes[2], bytes[3]]).toEqual([0xff, 0xe1])
      const len = (bytes[4] << 8) | bytes[5]
      expect(exifOrientation(bytes.subarray(6, 4 + len))).toBe(orientation)
    }
  })

  it('reads a little-endian orientation', () => {
    expect(exifOrientation(exifPayload(6, true))).toBe(6)
  })

  it.each([
    ['no start of image', bytesOf([0x00, 0x01, 0x02, 0x03])],
    ['a first segment without FF', bytesOf([0xff, 0xd8, 0x12, 0x34, 0, 0])],
    ['a segment longer than the file', bytesOf([0xff, 0xd8], [0xff, 0xe0, 0x10, 0x00, 1, 2])],
    ['a scan that never ends', bytesOf([0xff, 0xd8], segment(0xda, [1]), [1, 2, 3])],
    ['an end of image before any scan', bytesOf([0xff, 0xd8], segment(0xe0, 'JFIF\0'), [0xff, 0xd9])],
  ])('%s is malformed and comes back unchanged', (_name, input) => {
    const r = stripJpegChecked(input)
    expect(r.malformed).toBe(true)
    expect(r.bytes).toBe(input)
  })
})

describe('stripPngChecked', () => {
  const chunk = (type: string, data: number[] | string) => {
    const d = bytesOf(data)
    return bytesOf([0, 0, d.length >> 8, d.length & 0xff], type, d, [0xaa, 0xbb, 0xcc, 0xdd])
  }
  const sig = [137, 80, 78, 71, 13, 10, 26, 10]

  it('drops text, Exif and time chunks and whatever follows IEND', () => {
    const input = bytesOf(
      sig,
      chunk('IHDR', [0, 0, 0, 1, 0, 0, 0, 1, 8, 6, 0, 0, 0]),
      chunk('tEXt', 'Comment\0GPS here'),
      chunk('eXIf', 'MM\0*GPS'),
      chunk('iCCP', 'icc\0\0xyz'),
      chunk('IDAT', [1, 2, 3]),
      chunk('tIME', [7, 234, 1, 1, 0, 0, 0]),
      chunk('IEND', []),
      'trailing GPS',
    )
    const { bytes, malformed } = stripPngChecked(input)
    expect(malformed).toBe(false)
    expect(contains(bytes, 'GPS')).toBe(false)
    expect(contains(bytes, 'tIME')).toBe(false)
    expect(contains(bytes, 'iCCP')).toBe(true)
    expect(Buffer.from(bytes.slice(-8, -4)).toString('latin1')).toBe('IEND')
  })

  it('a truncated file is malformed', () => {
    const input = bytesOf(sig, chunk('IHDR', [0, 0, 0, 1]).slice(0, 10))
    expect(stripPngChecked(input).malformed).toBe(true)
  })
})

describe('stripWebpChecked', () => {
  const le32 = (n: number) => [n & 0xff, (n >> 8) & 0xff, (n >> 16) & 0xff, n >>> 24]
  const chunk = (fourcc: string, data: number[] | string) => {
    const d = bytesOf(data)
    return bytesOf(fourcc, le32(d.length), d, d.length % 2 ? [0] : [])
  }
  it('drops an odd-length EXIF and an XMP chunk, clears their flags and fixes the RIFF size', () => {
    const body = bytesOf(
      'WEBP',
      chunk('VP8X', [0x08 | 0x04 | 0x10, 0, 0, 0, 9, 0, 0, 9, 0, 0]),
      chunk('ICCP', 'icc!'),
      chunk('VP8 ', [1, 2, 3, 4]),
      chunk('EXIF', 'MM\0*GPS'), // 7 bytes: padded
      chunk('XMP ', '<x>GPS</x>'),
    )
    const input = bytesOf('RIFF', le32(body.length), body)
    const { bytes, malformed } = stripWebpChecked(input)
    expect(malformed).toBe(false)
    expect(contains(bytes, 'GPS')).toBe(false)
    expect(contains(bytes, 'EXIF')).toBe(false)
    expect(contains(bytes, 'ICCP')).toBe(true)
    expect(new DataView(bytes.buffer).getUint32(4, true)).toBe(bytes.length - 8)
    expect(bytes[20]).toBe(0x10) // VP8X flags: only the ICC flag stays
  })

  it('a chunk running past the end is malformed', () => {
    const input = bytesOf('RIFF', le32(20), 'WEBP', 'VP8 ', le32(100), [1, 2])
    expect(stripWebpChecked(input).malformed).toBe(true)
  })
})

describe('stripMetadataChecked', () => {
  it('leaves other types alone', () => {
    const gif = bytesOf('GIF89a', [1, 2, 3])
    expect(stripMetadataChecked(gif, 'image/gif')).toEqual({ bytes: gif, malformed: false })
  })
})
