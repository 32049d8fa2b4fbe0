// @vitest-environment happy-dom
import { mount } from '@vue/test-utils'
import { nextTick } from 'vue'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { createKeptViews, KEPT_VIEWS, type KeptViews } from '../frame'
import type { PhotoRecord } from '../store'
import NotesWorkspace from './NotesWorkspace.vue'

const release = vi.fn()
vi.mock('../store', async (orig) => ({
  ...(await orig<typeof import('../store')>()),
  thumbUrlOf: (p: { id: number }) => `blob:thumb-${p.id}`,
  displayUrlOf: async (p: { id: number }) => ({ url: `blob:full-${p.id}`, isOriginal: true, release }),
}))

afterEach(() => {
  document.body.innerHTML = ''
  release.mockClear()
})

const rec = (id: number, note: Partial<PhotoRecord> = {}) =>
  ({ id, userId: 1, name: `p${id}.jpg`, rawSize: 2048, date: '', location: '', people: '', event: '', albumIds: [], isProcessed: false, ...note }) as PhotoRecord

let views: KeptViews
function mountEditor(photos: PhotoRecord[]) {
  views = createKeptViews()
  return mount(NotesWorkspace, { props: { photos, userId: 1 }, attachTo: document.body, global: { provide: { [KEPT_VIEWS]: views } } })
}
const key = (target: EventTarget, init: KeyboardEventInit) =>
  target.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init }))

describe('notes workspace', () => {
  it('an empty batch: drawer closed, no reports, steps do nothing', async () => {
    const w = mountEditor([])
    await nextTick()
    expect(w.find('.pe-drawer-slot').isVisible()).toBe(false)
    expect(w.text()).toContain('工作台还是空的')
    views.step('notes', 1)
    await nextTick()
    expect(w.emitted('state-change')).toBeUndefined()
    w.unmount()
  })

  it('opened on a photo: that photo is active and selected, and its note is in the drawer', async () => {
    const w = mountEditor([rec(1), rec(2, { location: '西湖' }), rec(3)])
    await nextTick()
    expect(w.text()).toContain('未选择图片')
    await w.setProps({ focusPhotoId: 2 })
    await nextTick()
    await nextTick()
    const tile = w.find('[data-photo-id="2"]')
    expect(tile.classes()).toEqual(expect.arrayContaining(['is-active', 'is-selected']))
    expect(w.findAll('.pe-tile.is-selected')).toHaveLength(1)
    expect(w.text()).not.toContain('未选择图片')
    expect((w.find('input[placeholder="例如：杭州 · 西湖"]').element as HTMLInputElement).value).toBe('西湖')
    w.unmount()
  })

  it('Ctrl+S inside 地点 does not save; on a tile it does', async () => {
    const photos = [rec(1), rec(2)]
    const w = mountEditor(photos)
    await nextTick()
    const tile = w.find('[data-photo-id="1"]')
    await tile.trigger('click')
    const location = w.find('input[placeholder="例如：杭州 · 西湖"]')
    await location.setValue('杭州')
    key(location.element, { key: 's', ctrlKey: true })
    expect(w.emitted('save-note')).toBeUndefined()
    key(tile.element, { key: 's', ctrlKey: true })
    expect(w.emitted('save-note')?.[0][0]).toMatchObject({ photo: { id: 1 }, form: { location: '杭州' } })
    w.unmount()
  })

  it('several selected save as one batch in stored order', async () => {
    const photos = [rec(2), rec(1)]
    const w = mountEditor(photos)
    await nextTick()
    await w.find('[data-photo-id="1"]').trigger('click')
    await w.find('[data-photo-id="2"]').trigger('click', { ctrlKey: true })
    await w.find('input[placeholder="例如：妈妈、小明"]').setValue('妈妈')
    await w.find('.pe-save').trigger('click')
    expect(w.find('.pe-save').text()).toContain('保存备注（2 张）')
    expect(w.emitted('save-batch')?.[0][0]).toMatchObject({ ids: [2, 1], form: { people: '妈妈' } })
    w.unmount()
  })

  it('context menu near the corner stays inside; remove asks first', async () => {
    window.innerWidth = 1280
    window.innerHeight = 800
    const w = mountEditor([rec(1), rec(2), rec(3), rec(4)])
    await nextTick()
    await w.find('[data-photo-id="3"]').trigger('contextmenu', { clientX: 1275, clientY: 795 })
    const menu = w.find('.pe-menu')
    expect(menu.attributes('style')).toContain('left: 1032px')
    expect(menu.attributes('style')).toContain('top: 376px')
    expect(menu.text()).toContain('已选中 1 张 · p3.jpg')
    await menu.findAll('button').find((b) => b.text().startsWith('移出列表'))!.trigger('click')
    expect(w.find('.pe-remove').text()).toContain('把这张移出列表？')
    expect(document.activeElement?.textContent).toBe('取消')
    await w.findAll('.pe-remove button').find((b) => b.text() === '移出列表')!.trigger('click')
    expect(w.emitted('remove')?.[0][0]).toEqual({ ids: [3] })
    w.unmount()
  })

  it('immersive stage: thumbnail first, then the display copy; released on leave and unmount', async () => {
    const w = mountEditor([rec(1), rec(2)])
    await nextTick()
    await w.find('[data-photo-id="2"]').trigger('dblclick')
    await nextTick()
    await vi.waitFor(() => expect(w.find('.pe-stage img').attributes('src')).toBe('blob:full-2'))
    key(document.body, { key: 'ArrowRight' })
    views.step('notes', -1)
    await vi.waitFor(() => expect(w.find('.pe-stage img').attributes('src')).toBe('blob:full-1'))
    expect(release).toHaveBeenCalledTimes(1)
    key(document.body, { key: 'Escape' })
    await nextTick()
    expect(w.find('.pe-stage').exists()).toBe(false)
    expect(release).toHaveBeenCalledTimes(2)
    const reports = w.emitted('state-change') ?? []
    expect(reports.at(-1)?.[0]).toMatchObject({ viewMode: 'grid', activeId: 1 })
    w.unmount()
  })

  it('the frame sees the menu and the immersive view; an outside press or an account change closes the menu', async () => {
    const w = mountEditor([rec(1), rec(2)])
    await nextTick()
    const press = (el: Element) => el.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }))
    const tile = w.find('[data-photo-id="1"]')
    await tile.trigger('contextmenu', { clientX: 10, clientY: 10 })
    expect(views.hasOpenModal('notes')).toBe(true)
    press(w.find('.pe-menu-head').element)
    await nextTick()
    expect(w.find('.pe-menu').exists()).toBe(true)
    press(document.body)
    await nextTick()
    expect(w.find('.pe-menu').exists()).toBe(false)
    expect(views.hasOpenModal('notes')).toBe(false)
    await tile.trigger('contextmenu', { clientX: 10, clientY: 10 })
    views.resetAll()
    await nextTick()
    expect(w.find('.pe-menu').exists()).toBe(false)
    expect(views.isImmersive('notes')).toBe(false)
    await tile.trigger('dblclick')
    expect(views.isImmersive('notes')).toBe(true)
    w.unmount()
    expect(views.get('notes')).toBeNull()
  })
})
