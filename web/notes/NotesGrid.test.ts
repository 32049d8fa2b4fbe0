// @vitest-environment happy-dom
import { mount } from '@vue/test-utils'
import { describe, expect, it } from 'vitest'
import type { PhotoRecord } from '../store'
import NotesGrid from './NotesGrid.vue'

const rec = (id: number) => ({ id, userId: 1, name: `p${id}.jpg`, rawSize: 2048, albumIds: [] }) as unknown as PhotoRecord

describe('notes list view', () => {
  it('titles every sortable column head with its label and the flip hint', () => {
    const w = mount(NotesGrid, {
      props: {
        photos: [rec(1)],
        selectedSet: new Set<number>(),
        activeId: null,
        isList: true,
        restoring: false,
        albumNames: new Map(),
        marqueeVisible: false,
        marqueeStyle: {},
      },
    })
    const titles = w.findAll('.photo-list-head button').map((b) => b.attributes('title'))
    expect(titles).toEqual(['名称', '备注状态', '图片格式', '所属相册', '文件大小'].map((l) => `按「${l}」排序；再点一次翻转方向`))
    w.unmount()
  })
})
