// @vitest-environment happy-dom
import 'fake-indexeddb/auto'
import { flushPromises, mount } from '@vue/test-utils'
import { describe, expect, it } from 'vitest'
import PhotoWorkshop from './PhotoWorkshop.vue'

describe('the workshop frame', () => {
  it.each([
    ['the sort menu', '.sort-trigger'],
    ['the import menu', '.gd-import-btn'],
  ])('%s open keeps the main window keys away', async (_what, trigger) => {
    const w = mount(PhotoWorkshop, { props: { userId: 1, accountKey: 'k' }, attachTo: document.body })
    await flushPromises()
    const vm = w.vm as unknown as { hasOpenModal: () => boolean }
    expect(vm.hasOpenModal()).toBe(false)
    await w.find(trigger).trigger('click')
    expect(vm.hasOpenModal()).toBe(true)
    w.unmount()
  })
})
