// @vitest-environment happy-dom
import { mount } from '@vue/test-utils'
import { nextTick, reactive, ref } from 'vue'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { photoSortMode, albumViewMode } from '../../photos'
import LibraryPicker from '../../photos/components/LibraryPicker.vue'
import SortDropdown from '../../photos/components/SortDropdown.vue'
import TileContextMenu from './TileContextMenu.vue'
import type { ContextMenuState } from '../mainSelection'
import type { PhotoRecord } from '../../store'
import ViewModeToggle from '../../photos/components/ViewModeToggle.vue'

vi.mock('../../store', () => ({
  thumbUrlOf: () => '',
  hasImage: (p: { thumb?: unknown }) => !!p?.thumb,
  displayUrlOf: async () => ({ url: '', isOriginal: false, release: () => {} }),
}))

afterEach(() => {
  document.body.innerHTML = ''
})

describe('sort menu', () => {
  it('flips the direction on a second choice of the same field and stays open; scrolling closes it', async () => {
    photoSortMode.value = 'name-asc'
    const w = mount(SortDropdown, { attachTo: document.body })
    await w.find('.sort-trigger').trigger('click')
    const item = () => w.findAll('[role="menuitemradio"]')[0]
    await item().trigger('click')
    expect(photoSortMode.value).toBe('name-desc')
    expect(w.find('[role="menu"]').exists()).toBe(true)
    await w.findAll('[role="menuitemradio"]')[2].trigger('click')
    expect(photoSortMode.value).toBe('size-desc')
    window.dispatchEvent(new Event('scroll'))
    await nextTick()
    expect(w.find('[role="menu"]').exists()).toBe(false)
    expect(localStorage.getItem('moravel:photo-sort')).toBe('size-desc')
    w.unmount()
  })

  it('does not open while disabled', async () => {
    const w = mount(SortDropdown, { props: { disabled: true } })
    await w.find('.sort-trigger').trigger('click')
    expect(w.find('[role="menu"]').exists()).toBe(false)
  })
})

describe('view toggle', () => {
  it('switches between grid and list and names the other mode', async () => {
    albumViewMode.value = 'grid'
    const w = mount(ViewModeToggle)
    expect(w.attributes('title')).toBe('当前：缩略图视图；点击切换到列表视图')
    await w.trigger('click')
    expect(albumViewMode.value).toBe('list')
    expect(localStorage.getItem('moravel:album-view')).toBe('list')
  })
})

describe('tile context menu', () => {
  function fakeBrowse(count: number) {
    const onContextAction = vi.fn()
    const closeContextMenu = vi.fn()
    const browse = {
      selection: {
        contextMenu: reactive<ContextMenuState>({ open: true, x: 20, y: 30, photoId: 1, scope: 'album' }),
        selectedIds: ref(Array.from({ length: count }, (_, i) => i + 1)),
        allDisplayedSelected: ref(false),
        closeContextMenu,
      },
      view: { openAlbumRecord: ref({ id: 5, name: '旅行' }) },
      menuPhoto: ref({ id: 1, name: '' }),
      onContextAction,
      offers: vi.fn((_action: string) => true),
    }
    return { browse, onContextAction, closeContextMenu }
  }

  it('acts on click, never on the press', async () => {
    const { browse, onContextAction } = fakeBrowse(1)
    const w = mount(TileContextMenu, { props: { browse } })
    const del = w.findAll('.browse-menu-item').find((b) => b.text().includes('删除'))!
    await del.trigger('pointerdown')
    await del.trigger('mousedown')
    expect(onContextAction).not.toHaveBeenCalled()
    await del.trigger('click')
    expect(onContextAction).toHaveBeenCalledWith('delete')
  })

  it.each([
    [1, ['打开大图', '放映选中照片', '照片备注', '图像处理', '打印…', '迁移…', '导出…', '全选', '删除…'], '已选 1 张 · 未命名照片'],
    [3, ['放映选中照片（3 张）', '照片备注（3 张）', '图像处理（3 张）', '打印（3 张）', '迁移…', '导出…', '全选', '删除…'], '已选 3 张'],
  ])('with %i selected shows its items', (count, labels, head) => {
    const { browse } = fakeBrowse(count)
    const w = mount(TileContextMenu, { props: { browse } })
    const items = w.findAll('.browse-menu-item').map((b) => b.find('span').text())
    expect(items).toEqual(labels)
    expect(w.find('.tile-menu-head').text()).toBe(head)
  })

  it('leaves out the actions no feature provides, and the separator they would stand above', () => {
    const { browse } = fakeBrowse(1)
    browse.offers.mockImplementation((action: string) => !['open', 'slideshow', 'notes', 'workshop', 'print', 'export'].includes(action))
    const w = mount(TileContextMenu, { props: { browse } })
    expect(w.findAll('.browse-menu-item').map((b) => b.find('span').text())).toEqual(['迁移…', '全选', '删除…'])
    expect(w.findAll('.browse-menu-sep')).toHaveLength(1)
  })

  it('a press on the layer outside the menu closes it', async () => {
    const { browse, closeContextMenu } = fakeBrowse(1)
    const w = mount(TileContextMenu, { props: { browse } })
    await w.find('.tile-menu-layer').trigger('pointerdown')
    expect(closeContextMenu).toHaveBeenCalled()
  })
})

describe('library picker', () => {
  const photos = [
    { id: 3, name: 'c.jpg', albumIds: [] },
    { id: 1, name: 'a.jpg', albumIds: [7] },
    { id: 2, name: 'b.jpg', albumIds: [] },
  ] as PhotoRecord[]

  function open(props: Record<string, unknown> = {}) {
    photoSortMode.value = 'name-asc'
    albumViewMode.value = 'grid'
    return mount(LibraryPicker, {
      props: { open: true, photos, albums: [{ id: 7, name: '旅行' }], ...props },
      attachTo: document.body,
    })
  }
  const tiles = () => Array.from(document.querySelectorAll<HTMLElement>('.picker-tile'))
  const click = async (el: HTMLElement, init: MouseEventInit = {}) => {
    el.dispatchEvent(new MouseEvent('click', { bubbles: true, detail: 1, ...init }))
    await nextTick()
  }

  it('confirms ids in the order of the photos prop, not of the clicks', async () => {
    const w = open()
    const [a, , c] = tiles() // sorted by name: a, b, c
    await click(c)
    await click(a, { ctrlKey: true })
    ;(document.querySelector('.picker-foot .is-primary') as HTMLElement).click()
    await nextTick()
    expect(w.emitted('confirm')![0]).toEqual([[3, 1]])
    expect(w.emitted('update:open')![0]).toEqual([false])
    w.unmount()
  })

  it('opens on "全部照片" when the initial album is gone, and Escape cancels', async () => {
    const w = open({ initialAlbum: 99 })
    expect(document.querySelector('.picker-chip.is-active')!.textContent).toContain('全部照片')
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))
    await nextTick()
    expect(w.emitted('close')).toHaveLength(1)
    w.unmount()
  })

  it('Ctrl+A in the search field leaves the photos alone; elsewhere selects all', async () => {
    const w = open()
    const input = document.querySelector('.picker-search input') as HTMLInputElement
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'a', ctrlKey: true, bubbles: true }))
    await nextTick()
    expect(document.querySelectorAll('.picker-tile.is-selected')).toHaveLength(0)
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'a', ctrlKey: true }))
    await nextTick()
    expect(document.querySelectorAll('.picker-tile.is-selected')).toHaveLength(3)
    w.unmount()
  })

  it('in editor mode filters the batch and says how many it left out', () => {
    const w = open({ mode: 'editor', excludeIds: [1, 2, 3] })
    expect(document.querySelector('.picker-empty')!.textContent).toBe('这一批照片都已经在备注列表里了。')
    expect(document.querySelector('.picker-hint')!.textContent).toContain('（备注批次里的 3 张已自动过滤）')
    w.unmount()
  })
})
