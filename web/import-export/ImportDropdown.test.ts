// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import ImportDropdown from './ImportDropdown.vue'
import { IMPORT_MENU_ITEMS } from './importConstants'

function mountMenu(props: Record<string, unknown> = {}) {
  return mount(ImportDropdown, { props: { items: IMPORT_MENU_ITEMS, ...props }, attachTo: document.body })
}

describe('ImportDropdown', () => {
  it('lists the items with their hints and a separator before "从相册导入", and emits the chosen key', async () => {
    const w = mountMenu()
    await w.get('.gd-import-btn').trigger('click')
    const items = w.findAll('.gd-menu-item')
    expect(items.map((i) => i.text())).toEqual(['选择照片文件 可一次多选', '选择整个文件夹 递归导入其中所有图片', '从相册导入 从已有照片中挑选'])
    expect(w.get('.gd-import-menu').element.children[2].getAttribute('role')).toBe('separator')
    await items[1].trigger('click')
    expect(w.emitted('select')).toEqual([['folder']])
    expect(w.find('.gd-import-menu').exists()).toBe(false)
    w.unmount()
  })

  it.each([
    { name: 'busy', props: { busy: true }, label: '导入中…' },
    { name: 'disabled', props: { disabled: true }, label: '导入照片' },
    { name: 'vetoed by beforeOpen', props: { beforeOpen: () => false }, label: '导入照片' },
  ])('does not open while $name', async ({ props, label }) => {
    const w = mountMenu(props)
    expect(w.get('.gd-import-btn').text()).toBe(label)
    ;(w.vm as unknown as { $el: HTMLElement }).$el.querySelector('button')!.click()
    await w.vm.$nextTick()
    expect(w.find('.gd-import-menu').exists()).toBe(false)
    w.unmount()
  })

  it('ignores a disabled item', async () => {
    const w = mountMenu({ items: [{ key: 'files', label: 'x', disabled: true }] })
    await w.get('.gd-import-btn').trigger('click')
    await w.get('.gd-menu-item').trigger('click')
    expect(w.emitted('select')).toBeUndefined()
    w.unmount()
  })
})
