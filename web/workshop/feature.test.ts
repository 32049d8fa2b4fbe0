import { describe, expect, it, vi } from 'vitest'
import { createFrame, installFeature } from '../frame'
import { photo } from '../store/testing/testDb'
import type { PhotoRecord } from '../store'
import { useWorkshopFeature } from './feature'

function setup(busy = false) {
  const frame = createFrame()
  if (busy) frame.keptViews.register('workshop', { hasOpenModal: () => false, isImmersive: () => false, isBusy: () => true, resetForAccountBoundary: () => {} })
  const toast = vi.fn()
  const w = useWorkshopFeature({ showWorkshop: () => true, keptViews: frame.keptViews, toast })
  installFeature(frame, w.feature)
  const photos = [{ ...photo(1, 'a.jpg'), id: 5 }] as PhotoRecord[]
  return { frame, w, toast, photos }
}

describe('handing photos to the workshop', () => {
  it('refuses while the mounted workshop is busy', async () => {
    const { frame, w, toast, photos } = setup(true)
    expect(await frame.actions.provided.openWorkshop?.(photos, { view: 'grid' })).toBe(false)
    expect(toast).toHaveBeenCalledWith('图像处理正在忙，请稍后再试')
    expect(w.seed.photos).toEqual([])
  })

  it.each([
    ['leaving the workshop', (frame: ReturnType<typeof createFrame>) => frame.hooks.viewEntered('home', 'workshop')],
    ['an account change', (frame: ReturnType<typeof createFrame>) => frame.hooks.runAccountBoundary()],
  ])('the seed is forgotten on %s', async (_what, event) => {
    const { frame, w, photos } = setup()
    expect(await frame.actions.provided.openWorkshop?.(photos, { view: 'immersive', focusPhotoId: 5 })).toBe(true)
    expect([w.seed.photos.length, w.seed.view, w.seed.focusId]).toEqual([1, 'immersive', 5])
    frame.hooks.viewEntered('workshop', 'home')
    expect(w.seed.photos.length).toBe(1)
    event(frame)
    expect([w.seed.photos.length, w.seed.view, w.seed.focusId]).toEqual([0, 'grid', null])
  })
})
