// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import ImportClassifyDialog from './ImportClassifyDialog.vue'
import ImportBusyOverlay from './ImportBusyOverlay.vue'
import DuplicatesPrompt from './DuplicatesPrompt.vue'
import ImportLayers from './ImportLayers.vue'
import { LibraryPicker } from '../photos'
import type { AlbumRecord } from '../store'

const albums = [
  { id: 1, name: '旅行' },
  { id: 2, name: '家人' },
] as AlbumRecord[]

describe('classify dialog', () => {
  it.each([
    { newCount: 0, existingCount: 3, heading: '这些照片已在Moravel总库里', skip: '跳过，不加入相册' },
    { newCount: 2, existingCount: 0, heading: '照片导入成功，请选择相册', skip: '跳过，只存入总库' },
  ])('reads "$heading" with skip "$skip"', ({ newCount, existingCount, heading, skip }) => {
    const w = mount(ImportClassifyDialog, {
      props: { open: true, newCount, existingCount, failed: 0, batchDuplicates: 0, originalFailed: 0, originalReason: '', noOriginalStored: false, ticked: [2], applying: false, albums },
    })
    expect(w.get('h3').text()).toBe(heading)
    expect(w.findAll('.imp-actions button')[0].text()).toBe(skip)
    expect(w.findAll('.album-check-item').map((l) => l.classes('is-active'))).toEqual([false, true])
  })

  it('opens with the originals that could not be stored, before anything else', () => {
    const w = mount(ImportClassifyDialog, {
      props: {
        open: true,
        newCount: 8,
        existingCount: 0,
        failed: 0,
        batchDuplicates: 0,
        originalFailed: 8,
        originalReason: '磁盘空间不足',
        noOriginalStored: true,
        ticked: [],
        applying: false,
        albums,
      },
    })
    const first = w.get('.imp-dialog').element.firstElementChild!
    expect(first.textContent).toBe('有 8 张原图没能存入（原因：磁盘空间不足），这些照片暂时只有缩略图，请先保留原文件')
    expect(first.getAttribute('role')).toBe('alert')
    expect(w.get('h3').text()).toBe('原图没能存入Moravel总库')
  })

  it('emits its verbs and shows the busy label while applying', async () => {
    const w = mount(ImportClassifyDialog, {
      props: { open: true, newCount: 1, existingCount: 0, failed: 2, batchDuplicates: 1, originalFailed: 0, originalReason: '', noOriginalStored: false, ticked: [], applying: true, albums: [] },
    })
    expect(w.text()).toContain('另有 2 张无法读取、已跳过（可能不是图片或没有读取权限）。')
    expect(w.text()).toContain('您还没有相册，先新建一个吧；也可以直接跳过，照片会留在Moravel总库。')
    const confirm = w.findAll('.imp-actions button')[1]
    expect(confirm.text()).toBe('归类中…')
    expect(confirm.attributes('disabled')).toBeDefined()
    await w.get('.imp-btn.is-link').trigger('click')
    await w.get('.imp-veil').trigger('click')
    expect(Object.keys(w.emitted())).toContain('create')
    expect(w.emitted('skip')).toBeUndefined()
  })
})

describe('busy overlay and duplicates prompt', () => {
  it.each([
    { total: 5, current: 2, text: '正在处理照片2 / 5' },
    { total: 0, current: 0, text: '正在扫描文件夹包含子文件夹，请稍候…' },
  ])('busy overlay with total $total', ({ total, current, text }) => {
    expect(mount(ImportBusyOverlay, { props: { busy: true, total, current } }).text()).toBe(text)
  })

  it('skips on a click beside the prompt and mentions skipping while no album is open', async () => {
    const w = mount(DuplicatesPrompt, { props: { open: true, count: 3, allOpen: true } })
    expect(w.get('h3').text()).toBe('检测到 3 张重复照片')
    expect(w.text()).toContain('当前不在任何相册内，继续后这些重复照片会被跳过。')
    await w.get('.imp-veil').trigger('click')
    expect(w.emitted('skip')).toHaveLength(1)
  })
})

describe('import layers', () => {
  const closed = { open: false, newImages: [], existingIds: [], failed: 0, batchDuplicates: 0, originalFailed: 0, originalReason: '', ticked: [], applying: false }
  const layerProps = {
    albums: albums as AlbumRecord[],
    photos: [],
    openAlbumId: 2,
    busy: false,
    progress: { current: 0, total: 0 },
    classify: closed,
    noOriginalStored: false,
    summary: { open: true, figures: { created: 1, linked: 0, already: 0, failed: 0, batchDuplicates: 0, albumNames: [] } },
    duplicates: { open: true, count: 2, pending: [] },
    homePickerOpen: false,
    albumPickerOpen: true,
    albumChoice: { open: false, count: 0, ticked: [], newAlbumOpen: false, newAlbumName: '', creating: false },
  }

  it('names the open album in its picker and tells what the user did', async () => {
    const w = mount(ImportLayers, { props: layerProps, global: { stubs: { LibraryPicker: true } } })
    const [, albumPicker] = w.findAllComponents(LibraryPicker)
    expect(albumPicker.props('tip')).toMatch(/^单击选中要加入「家人」的照片/)
    albumPicker.vm.$emit('update:open', false)
    albumPicker.vm.$emit('confirm', [7])
    await w.get('.imp-result .btn-primary').trigger('click')
    await w.get('.imp-duplicates .btn-primary').trigger('click')
    expect(w.emitted()).toMatchObject({ albumPickerClosed: [[]], albumPicked: [[[7]]], summaryClose: [[]], duplicatesAdd: [[]] })
  })
})
