// A WebP with camera and location tags goes through the workshop's export to
// disk with metadata stripping on; the written file is read back by real
// tools: no tags left, and it still decodes at its size. Runs where
// ImageMagick and exiftool are installed (the test set-up installs both).
import { execFileSync } from 'node:child_process'
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { afterAll, describe, expect, it } from 'vitest'
import { reactive, ref } from 'vue'
import { useWorkshopExport } from './useWorkshopExport'
import { makeItem } from './workshopTestItems'

const has = (cmd: string) => {
  try {
    execFileSync('which', [cmd], { stdio: 'ignore' })
    return true
  } catch {
    return false
  }
}
const tools = has('convert') && has('exiftool') && has('identify')
const dir = mkdtempSync(join(tmpdir(), 'ws-webp-'))
afterAll(() => rmSync(dir, { recursive: true, force: true }))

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
    const toasts: string[] = []
    const busy = ref(false)
    const ws = {
      busy,
      progress: reactive({ current: 0, total: 0, stage: '' }),
      setBusy: (on: boolean) => void (busy.value = on),
      selectedItems: ref([]),
      activeItem: ref(null),
      previews: { rebuildPreviews: async () => {} },
    }
    const exp = useWorkshopExport(ws as never, {
      encode: async () => null,
      toast: (t) => void toasts.push(t),
      confirmDialog: async () => null as never,
      services: {
        openFolder: async () => '/out',
        saveFile: async (o: { defaultPath: string }) => '/out/' + o.defaultPath,
        exists: async () => false,
        readBytes: async () => bytes,
        writeBytes: async (p: string, b: Uint8Array) => void written.set(p, b),
        confirmOverwriteNative: async () => null,
      } as never,
    })
    const result = await exp.exportToDisk([item])
    expect(result).toMatchObject({ ok: true, exported: 1 })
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
