import { describe, expect, it } from 'vitest'
import { CANVAS_LIMIT_TEXT, checkSourceSize, mosaicBlockSize, padBlurRadius } from './render'
import { stageCacheKey } from './useWorkshopStage'
import { makeItem } from './testing/workshopTestItems'

describe('raster rules', () => {
  it.each([
    [{ naturalWidth: 17000, naturalHeight: 3000, width: 0, height: 0 }, true],
    [{ naturalWidth: 16384, naturalHeight: 16384, width: 0, height: 0 }, false],
  ])('a source of %j fails: %s', (img, fails) => {
    const run = () => checkSourceSize(img as any)
    if (fails) expect(run).toThrow(CANVAS_LIMIT_TEXT)
    else expect(run).not.toThrow()
  })

  it.each([
    [1080, 1080, 1, 19],
    [1080, 1080, 2.5, 48],
    [100, 100, 1, 3],
    [1080, 1920, 'x', 19],
  ])('mosaic block of %i×%i at strength %s is %i', (w, h, s, block) => expect(mosaicBlockSize(w, h, s)).toBe(block))

  it.each([
    [1080, 1080, 54],
    [100, 300, 10],
  ])('pad blur radius of %i×%i is %i', (w, h, r) => expect(padBlurRadius(w, h)).toBe(r))

  it('the stage cache key ignores the crop rectangle while the frame is edited', () => {
    const item = makeItem({ id: 'a' })
    const before = [stageCacheKey(item, 100, 80, true), stageCacheKey(item, 100, 80, false)]
    item.settings.cropRect = { x: 0.1, y: 0.1, w: 0.5, h: 0.5 }
    expect(stageCacheKey(item, 100, 80, true)).toBe(before[0])
    expect(stageCacheKey(item, 100, 80, false)).not.toBe(before[1])
  })
})
