import { beforeEach, describe, expect, it, vi } from 'vitest'

// The host as the page meets it: a copy request names the picture by path,
// hash and longest edge and is answered with an address below /__derived/.
const copyRequests: Array<{ path: string; hash: string; size: number }> = []
vi.mock('../shell', async (importOriginal) => ({
  ...(await importOriginal<object>()),
  displayCopy: async (path: string, hash: string, size: number) => {
    copyRequests.push({ path, hash, size })
    return { url: `moravel://localhost/__derived/${hash}-${size}.jpg`, width: size, height: size }
  },
}))
vi.mock('../store', async (importOriginal) => ({
  ...(await importOriginal<object>()),
  originalAbsPath: async (rel: string) => `/图库/Originals/${rel}`,
}))

const { originalSizeFromLight, slideSourceUrl } = await import('./hdBuild')

const hash = 'ab' + 'c'.repeat(62)
const rel = (ext: string) => `ab/${hash}.${ext}`
const box = { width: 1459, height: 853 }

beforeEach(() => {
  copyRequests.length = 0
})

describe('originalSizeFromLight', () => {
  it.each([
    // light copy, edge named by the record → the original's size
    [[240, 160], 400, [240, 160]],
    [[400, 300], 400, null],
    [[160, 400], 400, null],
    [[900, 600], 1200, [900, 600]],
    [[240, 160], undefined, null],
    [null, 400, null],
  ])('a light copy of %j with edge %s tells %j', (light, edge, want) => {
    const size = light ? { width: light[0], height: light[1] } : null
    const got = originalSizeFromLight(size, edge)
    expect(got && [got.width, got.height]).toEqual(want)
  })
})

describe('slideSourceUrl', () => {
  it.each([
    ['a small GIF', 'gif', [240, 160], 400, 'original'],
    ['a small PNG', 'png', [320, 200], 400, 'original'],
    ['a large JPEG', 'jpg', [400, 300], 400, 'copy'],
    ['an older record naming no edge', 'png', [240, 160], undefined, 'copy'],
    ['a format the page cannot show', 'tiff', [240, 160], 400, 'copy'],
  ])('%s comes from the %s', async (_label, ext, light, edge, want) => {
    const photo = { original_path: rel(ext), thumbMaxEdge: edge }
    const url = await slideSourceUrl(photo, { width: light[0], height: light[1] }, box, 1)
    if (want === 'original') {
      expect(url).toBe(`moravel://localhost/__fs/${encodeURIComponent('图库')}/Originals/ab/${hash}.${ext}`)
      expect(copyRequests).toEqual([])
    } else {
      expect(url).toMatch(/^moravel:\/\/localhost\/__derived\//)
      expect(copyRequests).toEqual([{ path: `/图库/Originals/ab/${hash}.${ext}`, hash, size: expect.any(Number) }])
    }
  })

  it('asks the host for a small original that does not fit a small box', async () => {
    const url = await slideSourceUrl({ original_path: rel('png'), thumbMaxEdge: 400 }, { width: 300, height: 200 }, { width: 120, height: 80 }, 1)
    expect(url).toBe(`moravel://localhost/__derived/${hash}-150.jpg`)
  })
})
