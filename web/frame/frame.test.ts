import { describe, expect, it, vi } from 'vitest'
import { createFrame, installFeature } from './feature'

describe('installing a feature', () => {
  it('registers its layers, hooks, keys and actions in the frame', async () => {
    const frame = createFrame()
    const calls: string[] = []
    let open = true
    installFeature(frame, {
      layers: { tileMenu: { isOpen: () => open, close: () => ((open = false), calls.push('close')) } },
      onAccountBoundary: () => calls.push('boundary'),
      onAccountLoad: async () => void calls.push('load'),
      onStop: () => calls.push('stop'),
      keys: { canSelectAll: () => true, selectAll: () => calls.push('selectAll') },
      actions: { exportPhotos: () => calls.push('export') },
    })
    expect(frame.layers.anyOverlayOpen()).toBe(true)
    expect(frame.layers.closeTopmostLayer()).toBe(true)
    frame.hooks.runAccountBoundary()
    await frame.hooks.runAccountLoad()
    frame.hooks.runStop()
    expect(frame.keys.canSelectAll()).toBe(true)
    frame.keys.selectAll()
    frame.actions.provided.exportPhotos?.([])
    expect(calls).toEqual(['close', 'boundary', 'load', 'stop', 'selectAll', 'export'])
  })

  it('an action nobody provides is absent; a second provider of one action is refused', () => {
    const frame = createFrame()
    expect(frame.actions.has('startSlideshow')).toBe(false)
    expect(frame.keys.lightboxOpen()).toBe(false)
    installFeature(frame, { actions: { startSlideshow: vi.fn() } })
    expect(frame.actions.has('startSlideshow')).toBe(true)
    expect(() => installFeature(frame, { actions: { startSlideshow: vi.fn() } })).toThrow(/twice/)
  })
})

describe('photo events', () => {
  it('every installed feature hears every deletion and album change, even when one listener fails', () => {
    const frame = createFrame()
    const heard: string[] = []
    installFeature(frame, {
      onPhotosRemoved: (ids, full) => heard.push(`notes removed ${ids} ${full}`),
      onMembershipChanged: (u) => heard.push(`notes albums ${[...u.keys()]}`),
    })
    installFeature(frame, {
      onPhotosRemoved: () => {
        throw new Error('boom')
      },
    })
    installFeature(frame, {
      onPhotosRemoved: (ids) => heard.push(`viewer removed ${ids}`),
      onMembershipChanged: (_u, moved) => heard.push(`viewer albums ${moved}`),
    })
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    frame.hooks.photosRemoved([3, 4], true)
    frame.hooks.membershipChanged(new Map([[3, [1]]]), false)
    error.mockRestore()
    expect(heard).toEqual(['notes removed 3,4 true', 'viewer removed 3,4', 'notes albums 3', 'viewer albums false'])
  })

  it('every installed feature hears a created album and an entered view', () => {
    const frame = createFrame()
    const heard: string[] = []
    installFeature(frame, { onAlbumCreated: (id) => heard.push(`import ticks ${id}`), onViewEntered: (v, from) => heard.push(`import ${from}->${v}`) })
    installFeature(frame, { onViewEntered: (v) => heard.push(`workshop ${v}`) })
    frame.hooks.albumCreated(12)
    frame.hooks.viewEntered('notes', 'home')
    expect(heard).toEqual(['import ticks 12', 'import home->notes', 'workshop notes'])
  })
})

describe('the workshop save as a frame action', () => {
  it("answers a failure while nobody provides it, and the provider's answer once provided", async () => {
    const frame = createFrame()
    expect(await frame.saveWorkshopResults({})).toEqual({ ok: false, code: 'unavailable', message: '无法保存到图库' })
    installFeature(frame, { saveWorkshopResults: async (r) => ({ ok: true, value: `已导出 ${r.records?.length ?? 0} 张到相册` }) })
    expect(await frame.saveWorkshopResults({ records: [] })).toEqual({ ok: true, value: '已导出 0 张到相册' })
    expect(() => installFeature(frame, { saveWorkshopResults: async () => ({ ok: true, value: '' }) })).toThrow(/twice/)
  })
})

describe('the kept views before quitting', () => {
  it('every view writes what it keeps; the ones that failed are answered, the others are not held up', async () => {
    const frame = createFrame()
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    const control = (settle?: () => Promise<void>) => ({
      hasOpenModal: () => false,
      isImmersive: () => false,
      isBusy: () => false,
      resetForAccountBoundary: () => {},
      settleBeforeQuit: settle,
    })
    try {
      expect(await frame.keptViews.settleAll()).toEqual([])
      const notes = vi.fn(async () => {})
      frame.keptViews.register('notes', control(notes))
      frame.keptViews.register('workshop', control(() => Promise.reject(new Error('quota'))))
      expect(await frame.keptViews.settleAll()).toEqual(['workshop'])
      expect(notes).toHaveBeenCalledTimes(1)
    } finally {
      error.mockRestore()
    }
  })

  it('a handled failure goes to the log the frame was given, and recording never throws', () => {
    const logFailure = vi.fn()
    createFrame({ logFailure }).logFailure('[X] 失败', 'e')
    expect(logFailure).toHaveBeenCalledWith('[X] 失败', 'e')
    expect(() =>
      createFrame({
        logFailure: () => {
          throw new Error('log broken')
        },
      }).logFailure('[X] 失败', 'e'),
    ).not.toThrow()
    expect(() => createFrame().logFailure('[X] 失败', 'e')).not.toThrow()
  })
})
