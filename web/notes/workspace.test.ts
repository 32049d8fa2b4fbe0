import { describe, expect, it } from 'vitest'
import {
  formatPhotoSize,
  immersiveListOf,
  noteTargetOf,
  removeConfirmTexts,
  saveTargetsOf,
  stepTarget,
  targetCountOf,
  workspaceKeyAction,
  type WorkspaceKeyState,
} from './workspace'

const p = (id: number, name = `p${id}`) => ({ id, name })

describe('targets', () => {
  const a = p(1), b = p(2), c = p(3)
  it.each([
    ['grid, nothing selected', { mode: 'grid', active: a, selected: [] }, null, 0, []],
    ['grid, one selected', { mode: 'grid', active: a, selected: [b] }, b, 1, [b]],
    ['grid, several selected', { mode: 'grid', active: c, selected: [a, b, c] }, c, 3, [a, b, c]],
    ['immersive', { mode: 'immersive', active: b, selected: [a, c] }, b, 1, [b]],
    ['immersive, empty', { mode: 'immersive', active: null, selected: [] }, null, 0, []],
  ] as const)('%s', (_n, s, target, count, saves) => {
    const state = { ...s, selected: [...s.selected] }
    expect(noteTargetOf(state)).toBe(target)
    expect(targetCountOf(state)).toBe(count)
    expect(saveTargetsOf(state)).toEqual(saves)
  })

  it('immersive list keeps the scope order and steps never wrap', () => {
    const sorted = [p(1), p(2), p(3)]
    expect(immersiveListOf([3, 1, 9], sorted).map((x) => x.id)).toEqual([3, 1])
    expect(immersiveListOf([], sorted)).toEqual(sorted)
    expect(stepTarget(sorted, 2, 1)?.id).toBe(3)
    expect(stepTarget(sorted, 3, 1)).toBeNull()
    expect(stepTarget(sorted, 1, -1)).toBeNull()
    expect(stepTarget(sorted, 7, 1)).toBeNull()
  })
})

describe('remove question', () => {
  it('texts', () => {
    expect(removeConfirmTexts([p(1, '')])).toEqual({ title: '把这张移出列表？', names: ['未命名照片'], more: '', confirm: '移出列表' })
    const four = removeConfirmTexts([p(1), p(2), p(3), p(4)])
    expect(four).toMatchObject({ title: '把这 4 张移出列表？', names: ['p1', 'p2', 'p3'], more: '等 4 张', confirm: '移出 4 张' })
    expect([formatPhotoSize({}), formatPhotoSize({ rawSize: 512 }), formatPhotoSize({ size: 2048 })]).toEqual(['0 KB', '512 B', '2.0 KB'])
  })
})

describe('keys', () => {
  const base: WorkspaceKeyState = {
    printing: false, removeConfirmOpen: false, pickerOpen: false, templatesOpen: false, menuOpen: false, mode: 'grid', batchEmpty: false,
  }
  const input = { tagName: 'INPUT' } as unknown as EventTarget
  const tile = { tagName: 'DIV', closest: () => null } as unknown as EventTarget
  it.each([
    ['Ctrl+S on a tile saves', { key: 's', ctrlKey: true, target: tile }, {}, 'save'],
    ['Ctrl+S inside a field does not', { key: 's', ctrlKey: true, target: input }, {}, 'none'],
    ['Cmd+S saves', { key: 'S', metaKey: true, target: tile }, {}, 'save'],
    ['Ctrl+Shift+S does not', { key: 'S', ctrlKey: true, shiftKey: true, target: tile }, {}, 'none'],
    ['nothing while printing', { key: 's', ctrlKey: true, target: tile }, { printing: true }, 'none'],
    ['remove question takes Escape first', { key: 'Escape' }, { removeConfirmOpen: true, menuOpen: true }, 'cancel-remove'],
    ['remove question leaves other keys alone', { key: 's', ctrlKey: true, target: tile }, { removeConfirmOpen: true }, 'none'],
    ['the picker keeps its keys', { key: 'Escape' }, { pickerOpen: true }, 'none'],
    ['templates panel before the menu', { key: 'Escape' }, { templatesOpen: true, menuOpen: true }, 'close-templates-layer'],
    ['menu closes on Escape even from a field', { key: 'Escape', target: input }, { menuOpen: true }, 'close-menu'],
    ['Escape leaves the immersive view', { key: 'Escape', target: tile }, { mode: 'immersive' }, 'leave-immersive'],
    ['Escape in the grid is not ours', { key: 'Escape', target: tile }, {}, 'none'],
    ['Ctrl+A toggles all in the grid', { key: 'a', ctrlKey: true, target: tile }, {}, 'toggle-select-all'],
    ['Ctrl+A does nothing for an empty batch', { key: 'a', ctrlKey: true, target: tile }, { batchEmpty: true }, 'none'],
    ['Ctrl+A does nothing in the immersive view', { key: 'a', ctrlKey: true, target: tile }, { mode: 'immersive' }, 'none'],
    ['an open calendar keeps Escape', { key: 'Escape', target: tile }, { mode: 'immersive', calendarOpen: true }, 'none'],
    ['a handled event is left alone', { key: 'Escape', defaultPrevented: true }, { mode: 'immersive' }, 'none'],
  ] as const)('%s', (_n, e, s, action) => {
    expect(workspaceKeyAction(e, { ...base, ...s })).toBe(action)
  })
})
