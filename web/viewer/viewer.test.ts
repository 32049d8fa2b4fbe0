// @vitest-environment happy-dom
import { mount } from '@vue/test-utils'
import { nextTick } from 'vue'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { createPhotoActions } from '../frame'
import type { PhotoRecord } from '../store'

vi.mock('../store', async (importOriginal) => ({
  ...(await importOriginal<object>()),
  thumbUrlOf: (p: { id: number }) => `thumb:${p.id}`,
  displayUrlOf: async (p: { id: number }) => ({ url: `orig:${p.id}`, isOriginal: true, release: () => {} }),
}))
vi.mock('./musicFiles', () => ({
  builtinTrackBlobUrl: async (url: string) => ({ ok: true, value: `blob:${url}` }),
  copyLocalMusic: async () => ({ ok: false, code: 'failed', message: '复制本地音乐失败' }),
  localMusicBlobUrl: async () => ({ ok: false, code: 'failed', message: '读取本地音乐失败' }),
  shellMusicFs: {},
  theaterMusicDir: async () => '/d/theater',
}))

const { useViewer, ViewerLayers } = await import('./index')

const photo = (id: number, more: Partial<PhotoRecord> = {}) =>
  ({ id, name: `p${id}.jpg`, rawSize: 2048, albumIds: [1], date: '', location: '', people: '', event: '', ...more }) as PhotoRecord

function setup(provide: Record<string, (...a: never[]) => unknown> = {}) {
  const actions = createPhotoActions()
  const calls: string[] = []
  const viewer = useViewer({
    actions,
    anyOverlayOpen: () => false,
    openAddToAlbum: (p) => calls.push(`add ${p.id}`),
    openDeletePhotos: (p) => calls.push(`delete ${p.id}`),
  })
  actions.provide(viewer.feature.actions!)
  actions.provide(provide)
  const w = mount(ViewerLayers, { props: { viewer, albums: [{ id: 1, userId: 1, name: '旅行', desc: '', createdAt: 1 }] }, attachTo: document.body })
  return { viewer, actions, calls, w }
}

const labels = () => [...document.querySelectorAll('.lb-bottom-actions .icon-btn')].map((b) => b.getAttribute('aria-label') || b.textContent!.trim())

afterEach(() => {
  document.body.innerHTML = ''
})

describe('viewing in the main window', () => {
  it('offers print, export and notes in the lightbox only once another feature provides them', async () => {
    const plain = setup()
    plain.actions.provided.openLightbox!([photo(1), photo(2)], 1)
    await nextTick()
    expect(labels()).toEqual(['加入相册', '删除'])
    expect(document.querySelector('.lightbox-album')?.textContent).toContain('旅行')
    ;(document.querySelector('.icon-btn.danger') as HTMLElement).click()
    expect(plain.calls).toEqual(['delete 2'])
    plain.w.unmount()

    const notes: unknown[] = []
    const full = setup({ openNotes: (ps: never) => notes.push(ps), printPhotos: () => true, exportPhotos: () => {} })
    full.actions.provided.openLightbox!([photo(1)], 0)
    await nextTick()
    expect(labels()).toEqual(['备注', '加入相册', '打印这张', '导出', '删除'])
    ;(document.querySelector('.lb-bottom-actions .icon-btn') as HTMLElement).click()
    expect(full.viewer.lightbox.open.value).toBe(false)
    expect(notes).toEqual([[photo(1)]])
    full.w.unmount()
  })

  it('keeps the lightbox in step with album work', () => {
    const { viewer, w } = setup()
    viewer.lightbox.openWith([photo(1), photo(2), photo(3)], 1)
    viewer.onMembershipChanged(new Map([[2, [1, 5]]]), false)
    expect(viewer.lightbox.activePhoto.value?.albumIds).toEqual([1, 5])
    viewer.onPhotosRemoved([1])
    expect([viewer.lightbox.index.value, viewer.lightbox.activePhoto.value?.id]).toEqual([0, 2])
    viewer.onPhotosRemoved([2, 3])
    expect(viewer.lightbox.open.value).toBe(false)
    viewer.lightbox.openWith([photo(4)])
    viewer.onMembershipChanged(new Map([[4, []]]), true)
    expect(viewer.lightbox.open.value).toBe(false)
    w.unmount()
  })

  it('plays a slideshow through the photo action, with the caption date cleaned, and closes it as a layer', async () => {
    vi.useFakeTimers()
    try {
      const { viewer, actions, w } = setup()
      actions.provided.startSlideshow!([photo(7, { date: ' 2024/5/1 ' })], '旅行')
      await nextTick()
      expect(document.querySelector('.th')?.getAttribute('aria-label')).toBe('拾光放映厅 · 旅行')
      expect(document.querySelector('.th-note')?.getAttribute('aria-label')).toBe('2024-05-01')
      expect(viewer.feature.layers!.slideshow!.isOpen()).toBe(true)
      viewer.feature.layers!.slideshow!.close()
      await nextTick()
      expect(viewer.slideshow.value.open).toBe(false)
      w.unmount()
    } finally {
      vi.useRealTimers()
    }
  })
})
