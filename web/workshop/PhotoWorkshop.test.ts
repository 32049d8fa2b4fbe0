// @vitest-environment happy-dom
import 'fake-indexeddb/auto'
import { flushPromises, mount } from '@vue/test-utils'
import { describe, expect, it } from 'vitest'
import { createFrame, FRAME, KEPT_VIEWS } from '../frame'
import PhotoWorkshop from './PhotoWorkshop.vue'

function mountInFrame() {
  const frame = createFrame()
  const w = mount(PhotoWorkshop, {
    props: { userId: 1, accountKey: 'k' },
    attachTo: document.body,
    global: { provide: { [FRAME as symbol]: frame, [KEPT_VIEWS as symbol]: frame.keptViews } },
  })
  return { w, frame }
}

describe('the workshop frame', () => {
  it.each([
    ['the sort menu', '.sort-trigger'],
    ['the import menu', '.gd-import-btn'],
  ])('%s open keeps the main window keys away', async (_what, trigger) => {
    const { w, frame } = mountInFrame()
    await flushPromises()
    expect(frame.keptViews.hasOpenModal('workshop')).toBe(false)
    await w.find(trigger).trigger('click')
    expect(frame.keptViews.hasOpenModal('workshop')).toBe(true)
    w.unmount()
  })
})
