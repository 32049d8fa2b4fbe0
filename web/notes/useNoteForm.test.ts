import { nextTick, ref, shallowRef } from 'vue'
import { describe, expect, it, vi } from 'vitest'
import type { PhotoRecord } from '../store'
import { addCustomNotePreset, deriveNotePresets, type NotePreset } from './notePresets'
import { useNoteForm } from './useNoteForm'

const rec = (id: number, note: Partial<PhotoRecord> = {}) =>
  ({ id, userId: 1, name: `p${id}`, date: '', location: '', people: '', event: '', isProcessed: false, albumIds: [], ...note }) as PhotoRecord

const listOf = (r: ReturnType<typeof addCustomNotePreset>) => (r.ok ? r.value.list : [])

function setup(photos: PhotoRecord[], custom: NotePreset[] = []) {
  const target = shallowRef<PhotoRecord | null>(photos[0] ?? null)
  const selected = shallowRef<PhotoRecord[]>(photos.slice(0, 1))
  const importing = ref(false)
  const events = {
    saveNote: vi.fn(), saveBatch: vi.fn(), restoreNotes: vi.fn(), createPreset: vi.fn(), deletePreset: vi.fn(), toast: vi.fn(),
  }
  const focusDate = vi.fn()
  const keepTarget = vi.fn((photo: PhotoRecord) => {
    target.value = photo
    selected.value = [photo]
  })
  const f = useNoteForm({
    target: () => target.value,
    targetCount: () => (selected.value.length > 1 ? selected.value.length : target.value ? 1 : 0),
    multiSelected: () => selected.value.length > 1,
    saveTargets: () => (selected.value.length > 1 ? selected.value : target.value ? [target.value] : []),
    importing: () => importing.value,
    notePresets: () => [],
    customPresets: () => custom,
    libraryPhotos: () => photos,
    openDrawer: vi.fn(),
    focusDate,
    focusCreateDate: vi.fn(),
    keepTarget,
    events,
  })
  return { f, target, selected, importing, events, focusDate, keepTarget }
}

describe('note form', () => {
  it('loads the target, refuses bad dates and empty forms, sends one save', async () => {
    const photos = [rec(1, { date: '2024/3/5', location: '杭州' }), rec(2)]
    const t = setup(photos)
    expect(t.f.form).toMatchObject({ date: '2024-03-05', location: '杭州' })
    t.f.form.date = '2024-02-30'
    t.f.saveNoteForm()
    expect(t.events.toast).toHaveBeenLastCalledWith('「2024-02-30」不是有效日期（月份 1-12，日期不能超过当月天数）')
    expect(t.focusDate).toHaveBeenCalled()
    Object.assign(t.f.form, { date: '', location: '', people: '', event: '' })
    t.f.saveNoteForm()
    expect(t.events.toast).toHaveBeenLastCalledWith('请至少填写一项备注内容')
    t.f.form.event = '  '
    t.f.saveNoteForm()
    expect(t.events.saveNote).toHaveBeenCalledWith({ photo: photos[0], form: { date: '', location: '', people: '', event: '  ' } })
    t.importing.value = true
    t.f.saveNoteForm()
    expect(t.events.saveNote).toHaveBeenCalledTimes(1)
  })

  it('several selected: the form is kept when the target moves', async () => {
    const photos = [rec(1, { location: 'A' }), rec(2, { location: 'B' })]
    const t = setup(photos)
    t.selected.value = photos
    t.f.form.location = 'typed'
    t.target.value = photos[1]
    await nextTick()
    expect(t.f.form.location).toBe('typed')
  })

  it('a filled but unsaved template is dropped on a new target; a saved one can be undone after moving', async () => {
    const photos = [rec(1), rec(2), rec(3)]
    const tpl = deriveNotePresets([rec(9, { location: '西湖', people: '妈妈' })])[0]
    const t = setup(photos)
    t.f.form.event = 'e'
    t.f.applyTemplate(tpl)
    expect(t.f.form).toMatchObject({ location: '西湖', people: '妈妈', event: 'e' })
    expect(t.events.toast).toHaveBeenLastCalledWith('已填好「西湖」，看看没问题再点保存')
    t.target.value = photos[1]
    await nextTick()
    expect(t.f.undo.value).toBeNull()
    expect(t.events.saveNote).not.toHaveBeenCalled()
    t.f.undoTemplate()
    expect(t.events.toast).toHaveBeenLastCalledWith('没有可撤销的模板操作')

    t.selected.value = [photos[1], photos[2]]
    t.f.quickSave(tpl)
    expect(t.events.saveBatch).toHaveBeenCalledOnce()
    expect(t.events.saveBatch.mock.calls[0][0].ids).toEqual([2, 3])
    t.f.markSaved()
    t.selected.value = [photos[0]]
    t.target.value = photos[0]
    await nextTick()
    t.f.undoTemplate()
    expect(t.events.restoreNotes).toHaveBeenCalledWith({
      photos: [2, 3].map((id) => ({ id, date: '', location: '', people: '', event: '', isProcessed: false })),
    })
  })

  // What was typed for one photo is saved to it before the form moves on.
  it.each([
    ['a typed location, another photo', { location: '苏州' }, 'move', { saved: { date: '2024-03-05', location: '苏州', people: '', event: '' }, stays: false }],
    ['a typed event, the view left', { event: '生日' }, 'leave', { saved: { date: '2024-03-05', location: '杭州', people: '', event: '生日' }, stays: true }],
    ['an impossible date, another photo', { date: '2024-02-30' }, 'move', { saved: null, stays: true }],
    ['nothing typed, another photo', {}, 'move', { saved: null, stays: false }],
    ['everything cleared, another photo', { date: '', location: '' }, 'move', { saved: null, stays: false }],
    ['a typed location, a second photo selected (a batch)', { location: '苏州' }, 'batch', { saved: null, stays: true }],
  ] as const)('%s', async (_what, typed, how, { saved, stays }) => {
    const photos = [rec(1, { date: '2024/3/5', location: '杭州' }), rec(2, { location: 'B' })]
    const t = setup(photos)
    Object.assign(t.f.form, typed)
    const before = { ...t.f.form }
    if (how === 'leave') t.f.saveBeforeLeaving()
    else {
      if (how === 'batch') t.selected.value = photos
      t.target.value = photos[1]
      await nextTick()
      await nextTick()
    }
    if (saved) expect(t.events.saveNote).toHaveBeenCalledExactlyOnceWith({ photo: photos[0], form: saved, stay: true })
    else expect(t.events.saveNote).not.toHaveBeenCalled()
    if ((typed as { date?: string }).date === '2024-02-30') {
      expect(t.events.toast).toHaveBeenLastCalledWith('「2024-02-30」不是有效日期（月份 1-12，日期不能超过当月天数）')
      expect(t.focusDate).toHaveBeenCalled()
      expect(t.keepTarget).toHaveBeenCalledWith(photos[0])
      expect(t.target.value).toBe(photos[0])
    } else expect(t.keepTarget).not.toHaveBeenCalled()
    // The typed text stays in the form, or the next photo's note is shown.
    if (stays) expect({ ...t.f.form }).toEqual(before)
    else expect(t.f.form.location).toBe('B')
  })

  it('a saved form is not saved again when the target moves; a newer record of the same photo keeps the typing', async () => {
    const photos = [rec(1), rec(2)]
    const t = setup(photos)
    t.f.form.location = 'A'
    t.f.saveNoteForm()
    expect(t.events.saveNote).toHaveBeenCalledOnce()
    t.target.value = { ...photos[0], location: 'A' }
    await nextTick()
    t.f.form.people = '小明'
    t.target.value = { ...photos[0], location: 'A', albumIds: [3] }
    await nextTick()
    expect(t.f.form).toMatchObject({ location: 'A', people: '小明' })
    t.f.form.people = ''
    t.target.value = photos[1]
    await nextTick()
    expect(t.events.saveNote).toHaveBeenCalledOnce()
  })

  it('undo of a template that was only filled returns the form', () => {
    const t = setup([rec(1, { location: 'old' })])
    t.f.applyTemplate(deriveNotePresets([rec(9, { location: 'new' })])[0])
    t.f.undoTemplate()
    expect(t.f.form.location).toBe('old')
    expect(t.events.toast).toHaveBeenLastCalledWith('已撤销上次模板使用，表单回到填写之前')
  })

  it('delete refusals and the create card', () => {
    const photos = [rec(1, { location: '西湖' })]
    const custom = listOf(addCustomNotePreset([], { people: '小明' }))
    const usedCustom = listOf(addCustomNotePreset(custom, { location: '西湖' }))
    const t = setup(photos, usedCustom)
    const derived = deriveNotePresets([rec(5, { date: '2024-01-01' })])[0]
    t.f.requestDeleteTemplate(derived)
    expect(t.f.refusal.value).toEqual({ preset: derived, count: 0 })
    t.f.requestDeleteTemplate(usedCustom.find((p) => p.note.location === '西湖')!)
    expect(t.f.refusal.value?.count).toBe(1)
    t.f.requestDeleteTemplate(custom[0])
    expect(t.events.deletePreset).toHaveBeenCalledWith(custom[0])

    t.f.openCreate()
    Object.assign(t.f.createForm, { location: ' 西湖 ' })
    t.f.submitCreate()
    expect(t.events.toast).toHaveBeenLastCalledWith('这条模板已经在列表里了')
    Object.assign(t.f.createForm, { location: '', date: '2024-13' })
    t.f.submitCreate()
    expect(t.events.toast.mock.lastCall?.[0]).toContain('不是有效日期')
    Object.assign(t.f.createForm, { date: '20240102', people: ' 妈妈 ' })
    t.f.submitCreate()
    expect(t.events.createPreset).toHaveBeenCalledWith({ note: { date: '2024-01-02', location: '', people: '妈妈' } })
    expect(t.f.createOpen.value).toBe(false)
  })

  it('template search finds two places typed together', () => {
    const photos = [rec(1, { location: '杭州 西湖' }), rec(2, { location: '北京' })]
    const t = setup(photos)
    t.f.search.value = '杭州西湖'
    expect(t.f.shownTemplates.value.map((p) => p.note.location)).toEqual(['杭州 西湖'])
  })
})
