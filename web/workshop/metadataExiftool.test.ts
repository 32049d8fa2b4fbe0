// A phone-like JPEG made and inspected by real tools: after stripping, exiftool
// finds no location and no camera, the orientation survives and the file still
// decodes. Runs where ImageMagick and exiftool are installed (the test set-up
// installs both).
import { execFileSync } from 'node:child_process'
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { afterAll, describe, expect, it } from 'vitest'
import { stripJpegChecked } from './metadata'

const has = (cmd: string) => {
  try {
    execFileSync('which', [cmd], { stdio: 'ignore' })
    return true
  } catch {
    return false
  }
}
const tools = has('convert') && has('exiftool')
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
