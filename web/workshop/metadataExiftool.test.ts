// A phone-like JPEG made and inspected by real tools: after stripping, exiftool
// finds no location and no camera, the orientation survives and the file still
// decodes. A tagged WebP written through the workshop's export with stripping
// on is read back the same way. Runs where ImageMagick and exiftool are installed (the test set-up
// installs both).
import { execFileSync } from 'node:child_process'
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { afterAll, describe, expect, it } from 'vitest'
import { stripJpegChecked } from './metadata'
import { useWorkshopExport } from './useWorkshopExport'
import { exportWorkshopFake, makeItem } from './testing/workshopTestItems'

const has = (cmd: string) => {
  try {
    execFileSync('which', [cmd], { stdio: 'ignore' })
    return true
  } catch {
    return false
  }
}
const tools = has('convert') && has('exiftool') && has('identify')
const dir = mkdtempSync(join(tmpdir(), 'ws-exif-'))
afterAll(() => rmSync(dir, { recursive: true, force: true }))

function exif(file: string): Record<string, unknown> {
  return JSON.parse(execFileSync('exiftool', ['-j', '-n', '-a', '-G1', file], { encoding: 'utf8' }))[0]
}

describe.skipIf(!tools)('stripping a phone-like JPEG', () => {
  it('drops GPS, camera and the trailing preview image, keeps the orientation', { timeout: 60_000 }, () => {
    const primary = join(dir, 'primary.jpg')
    const preview = join(dir, 'preview.jpg')
    execFileSync('convert', ['-size', '320x240', 'gradient:red-blue', primary])
    execFileSync('convert', ['-size', '64x48', 'xc:green', preview])
    const tags = ['-GPSLatitude=39.9', '-GPSLatitudeRef=N', '-GPSLongitude=116.4', '-GPSLongitudeRef=E', '-Make=PhoneMaker', '-Model=Phone X']
    execFileSync('exiftool', ['-q', '-overwrite_original', ...tags, '-Orientation#=6', primary])
    execFileSync('exiftool', ['-q', '-overwrite_original', ...tags, preview])
    // A secondary image after the end of the primary one, as phones store it.
    const phone = join(dir, 'phone.jpg')
    writeFileSync(phone, Buffer.concat([readFileSync(primary), readFileSync(preview)]))
    expect(JSON.stringify(exif(phone))).toContain('PhoneMaker')

    const { bytes, malformed } = stripJpegChecked(new Uint8Array(readFileSync(phone)))
    expect(malformed).toBe(false)
    const out = join(dir, 'stripped.jpg')
    writeFileSync(out, bytes)
    const info = exif(out)
    const text = JSON.stringify(info)
    expect(text).not.toMatch(/GPS/)
    expect(text).not.toContain('PhoneMaker')
    expect(text).not.toContain('Phone X')
    expect(info['IFD0:Orientation']).toBe(6)
    expect(text).not.toMatch(/Trailer|MPF/)
    // still a whole image: ImageMagick reads it at its size
    expect(execFileSync('identify', ['-format', '%wx%h', out], { encoding: 'utf8' })).toBe('320x240')
  })
})

describe.skipIf(!tools)('exporting a WebP with metadata stripping on', () => {
  it('writes a WebP without the tags that still decodes', { timeout: 60_000 }, async () => {
    const source = join(dir, 'phone.webp')
    execFileSync('convert', ['-size', '96x64', 'gradient:red-blue', '-quality', '90', source])
    execFileSync('exiftool', ['-q', '-overwrite_original', '-Make=PhoneMaker', '-Model=Phone X', '-GPSLatitude=39.9', '-GPSLatitudeRef=N', source])
    expect(execFileSync('exiftool', ['-j', source], { encoding: 'utf8' })).toContain('PhoneMaker')

    const bytes = new Uint8Array(readFileSync(source))
    const item = makeItem({ name: 'phone.webp', mime: 'image/webp', width: 96, height: 64, size: bytes.length, blob: new Blob([bytes], { type: 'image/webp' }) })
    item.settings.output.stripMetadata = true
    const written = new Map<string, Uint8Array>()
    const exp = useWorkshopExport(exportWorkshopFake(), {
      encode: async () => null,
      toast: () => {},
      confirmDialog: () => Promise.reject(new Error('no clash is asked about here')),
      services: {
        openFolder: async () => '/out',
        saveFile: async (o) => '/out/' + o.defaultPath,
        exists: async () => false,
        readBytes: async () => bytes,
        writeBytes: async (p: string, b: Uint8Array) => void written.set(p, b),
        confirmOverwriteNative: async () => null,
      },
    })
    const result = await exp.exportToDisk([item])
    expect(result).toMatchObject({ ok: true, value: { exported: 1 } })
    const [[path, out]] = [...written]
    expect(path).toBe('/out/phone.webp')
    const file = join(dir, 'out.webp')
    writeFileSync(file, out)
    expect(new TextDecoder().decode(out.slice(8, 12))).toBe('WEBP')
    const tags = execFileSync('exiftool', ['-j', '-a', '-G1', file], { encoding: 'utf8' })
    expect(tags).not.toContain('PhoneMaker')
    expect(tags).not.toContain('Phone X')
    expect(tags).not.toMatch(/GPS/)
    expect(execFileSync('identify', ['-format', '%m %w %h', file], { encoding: 'utf8' })).toBe('WEBP 96 64')
  })
})
