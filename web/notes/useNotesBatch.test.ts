import { beforeEach, describe, expect, it, vi } from 'vitest'
import { freshDb, photo } from '../store/testing/testDb'
import { MemoryStorage } from '../ui/testing/testStorage'
import { EDITOR_BATCH_KEY_PREFIX, makeUserEnvelope, type AppDb, type PhotoRecord } from '../store'
import { emptyNoteForm, readBatchIds, readBatchView, type NoteForm } from './notesBatch'
import { useNotesBatch, type NotesBatchDeps } from './useNotesBatch'

const USER = 1
const KEY = 'acct-1'

function setup(overrides: Partial<NotesBatchDeps> = {}) {
  const db = freshDb()
  const storage = new MemoryStorage()
  const toasts: string[] = []
  const workspace = { step: vi.fn(), onSaved: vi.fn(), applySessionState: vi.fn(), focusPhotos: vi.fn(), openLibraryPicker: vi.fn() }
  const history: Array<{ note: unknown; ids: number[] }> = []
  let user: number | null = USER
  const deps: NotesBatchDeps = {
    currentUserId: () => user,
    currentAccountKey: () => KEY,
    requireLogin: () => user !== null,
    toast: (m) => void toasts.push(m),
    librarySnapshot: () => null,
    refreshLibrary: vi.fn(),
    reloadOpenAlbum: vi.fn(),
    workspace: () => workspace,
    showNotesView: vi.fn(),
    recordNoteHistory: (_u, note, photos) => void history.push({ note, ids: photos.map((p) => p.id) }),
    nextTick: () => Promise.resolve(),
    db,
    storage,
    ...overrides,
  }
  const notes = useNotesBatch(deps)
  return { db, storage, toasts, workspace, history, notes, deps, setUser: (u: number | null) => (user = u) }
}

async function add(db: AppDb, userId: number, notes: Array<Partial<PhotoRecord>>): Promise<PhotoRecord[]> {
  const ids = (await db.photos.bulkAdd(
    notes.map((n, i) => ({ ...photo(userId, `p${i}`), ...n }) as PhotoRecord),
    { allKeys: true },
  )) as number[]
  return (await db.photos.bulkGet(ids)) as PhotoRecord[]
}

const note = (form: Partial<NoteForm>): NoteForm => ({ ...emptyNoteForm(), ...form })

const stored = (s: MemoryStorage, data: unknown, suffix = '') =>
  s.setItem(EDITOR_BATCH_KEY_PREFIX + USER + suffix, JSON.stringify(makeUserEnvelope(USER, KEY, data)))

describe('saving notes', () => {
  let t: ReturnType<typeof setup>
  let photos: PhotoRecord[]
  beforeEach(async () => {
    t = setup()
    photos = await add(t.db, USER, [
      { date: '2020-01-01', location: '北京', people: '妈妈', event: '旧' },
      { date: '2020-01-01', location: '北京', people: '妈妈', event: '旧' },
    ])
    t.notes.openNotesFor(photos)
  })

  it('one photo: all four fields are written, empty ones clear the stored value', async () => {
    await t.notes.saveNote({ photo: photos[0], form: { date: '', location: '', people: '', event: ' 生日 ' } })
    expect(await t.db.photos.get(photos[0].id)).toMatchObject({ date: '', location: '', people: '', event: '生日', isProcessed: true })
    expect(t.notes.batch.value[0]).toMatchObject({ date: '', event: '生日', isProcessed: true })
    expect(t.workspace.step).toHaveBeenCalledExactlyOnceWith(1)
    expect(t.workspace.onSaved).toHaveBeenCalledOnce()
    expect(t.toasts.at(-1)).toBe('备注已保存')
    expect(t.history).toEqual([{ note: { date: '', location: '', people: '', event: '生日' }, ids: [photos[0].id] }])
  })

  it('a save made on moving to another photo is stored and told, without stepping or clearing the selection', async () => {
    await t.notes.saveNote({ photo: photos[1], form: { date: '', location: '苏州', people: '', event: '' }, stay: true })
    expect(await t.db.photos.get(photos[1].id)).toMatchObject({ location: '苏州', isProcessed: true })
    expect(t.workspace.step).not.toHaveBeenCalled()
    expect(t.workspace.onSaved).not.toHaveBeenCalled()
    expect(t.toasts.at(-1)).toBe('备注已保存')
  })

  it('many photos: only the filled fields are written; the count is of records written', async () => {
    await t.db.photos.delete(photos[1].id)
    expect(await t.notes.saveNotesBatch({ ids: [photos[0].id, photos[1].id], form: note({ event: '生日', date: '2024/3/5' }) })).toEqual({ ok: true, value: 1 })
    expect(await t.db.photos.get(photos[0].id)).toMatchObject({ date: '2024-03-05', location: '北京', people: '妈妈', event: '生日' })
    expect(t.toasts.at(-1)).toBe('已保存 1 张照片的备注')
    expect(t.notes.batch.value[1]).toMatchObject({ event: '旧' })
    expect(t.workspace.onSaved).toHaveBeenCalledOnce()
  })

  it.each([
    ['an empty form', { photo: 'first', form: { event: '  ' } }, '请至少填写一项备注内容'],
    ['a photo without an id', { photo: 'noid', form: { event: 'x' } }, undefined],
    ['a missing record', { photo: 'gone', form: { event: 'x' } }, undefined],
    ['a record of another user', { photo: 'foreign', form: { event: 'x' } }, undefined],
  ])('one photo with %s saves nothing and never claims success', async (_name, c, toast) => {
    const foreign = (await add(t.db, 2, [{}]))[0]
    const target =
      c.photo === 'first' ? photos[0]
      : c.photo === 'noid' ? { ...photos[0], id: undefined as unknown as number }
      : c.photo === 'gone' ? { ...photos[0], id: 999 }
      : foreign
    await t.notes.saveNote({ photo: target, form: note(c.form) })
    expect(t.toasts.at(-1)).toBe(toast)
    expect(t.workspace.onSaved).not.toHaveBeenCalled()
    expect((await t.db.photos.get(photos[0].id))?.event).toBe('旧')
    expect(t.history).toEqual([])
  })

  it.each([
    ['one photo', (t: ReturnType<typeof setup>, p: PhotoRecord[]) => t.notes.saveNote({ photo: p[0], form: note({ event: 'x' }) })],
    ['several photos', (t: ReturnType<typeof setup>, p: PhotoRecord[]) => t.notes.saveNotesBatch({ ids: p.map((r) => r.id), form: note({ event: 'x' }) })],
    ['an undo', (t: ReturnType<typeof setup>, p: PhotoRecord[]) => t.notes.undoTemplateUse({ photos: [{ id: p[0].id }] })],
  ])('%s: a catalogue that fails answers a failure, told and logged once, never a success', async (_what, save) => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {})
    vi.spyOn(t.db.photos, 'bulkGet').mockRejectedValueOnce(new Error('disk'))
    const result = await save(t, photos)
    expect(result).toMatchObject({ ok: false, code: 'failed' })
    expect(t.toasts).toEqual([result.ok ? '' : result.message])
    expect(logged).toHaveBeenCalledOnce()
    expect(t.workspace.onSaved).not.toHaveBeenCalled()
    expect(t.history).toEqual([])
    logged.mockRestore()
  })

  it('undo puts the earlier notes back on the records and the batch', async () => {
    await t.notes.saveNotesBatch({ ids: photos.map((p) => p.id), form: note({ location: '杭州' }) })
    await t.notes.undoTemplateUse({
      photos: [
        { id: photos[0].id, date: '2020-01-01', location: '北京', people: '妈妈', event: '旧', isProcessed: false },
        { id: photos[1].id, location: '', isProcessed: true },
        { id: 12345 },
      ],
    })
    expect(await t.db.photos.get(photos[0].id)).toMatchObject({ location: '北京', isProcessed: false })
    expect(await t.db.photos.get(photos[1].id)).toMatchObject({ date: '', location: '', event: '', isProcessed: true })
    expect(t.notes.batch.value.map((p) => p.location)).toEqual(['北京', ''])
    expect(t.toasts.at(-1)).toBe('已撤销上次模板使用（2 张），备注回到使用模板之前')
    await t.notes.undoTemplateUse({ photos: [{ id: 12345 }] })
    expect(t.toasts.at(-1)).toBe('这些照片已不在图库里，撤销没有生效')
  })
})

describe('the stored batch', () => {
  it('restores only photos with notes, in stored order, and rewrites the shorter list', async () => {
    const t = setup()
    const p = await add(t.db, USER, [{ event: 'a' }, {}, { note: { location: '老' } }, {}, { people: '小明' }])
    const foreign = await add(t.db, 2, [{ event: 'x' }])
    const ids = [p[4].id, p[0].id, p[1].id, p[2].id, p[3].id, foreign[0].id]
    stored(t.storage, ids)
    stored(t.storage, { activeId: p[0].id, drawerOpen: false, viewMode: 'immersive', scopeIds: [p[4].id, p[0].id] }, ':view')

    expect(await Promise.all([t.notes.ensureNotesBatch(), t.notes.ensureNotesBatch()])).toEqual([true, true])
    expect(t.notes.batch.value.map((r) => r.id)).toEqual([p[4].id, p[0].id, p[2].id])
    expect(readBatchIds(t.storage, USER, KEY)).toEqual([p[4].id, p[0].id, p[2].id])
    expect(readBatchView(t.storage, USER, KEY)).toMatchObject({ activeId: p[0].id, viewMode: 'immersive', drawerOpen: false })
    expect(t.notes.restoring.value).toBe(false)

    t.notes.applyPendingNotesView()
    expect(t.workspace.applySessionState).toHaveBeenCalledWith(expect.objectContaining({ activeId: p[0].id }))
    expect(t.toasts).toEqual(['已恢复上次操作记忆'])
    expect(t.notes.pendingView.value).toBeNull()
  })

  it('a batch whose photos are all gone or without notes restores nothing and removes both keys', async () => {
    const t = setup()
    const p = await add(t.db, USER, [{}])
    stored(t.storage, { ids: [p[0].id, 777] })
    stored(t.storage, { activeId: 777 }, ':view')
    expect(await t.notes.restoreNotesBatch()).toBe(false)
    expect(t.storage.length).toBe(0)
    expect(t.notes.pendingView.value).toBeNull()
  })

  it('a foreign value is removed and reads as nothing; a user change drops the result', async () => {
    const t = setup()
    t.storage.setItem(EDITOR_BATCH_KEY_PREFIX + USER, JSON.stringify(makeUserEnvelope(USER, 'other', [1])))
    expect(await t.notes.restoreNotesBatch()).toBe(false)
    expect(t.storage.length).toBe(0)

    const p = await add(t.db, USER, [{ event: 'a' }])
    stored(t.storage, [p[0].id])
    const flight = t.notes.restoreNotesBatch()
    t.notes.resetForAccountBoundary()
    expect(await flight).toBe(false)
    expect(t.notes.batch.value).toEqual([])
  })

  it('state reports wait while a view is pending; the entry points persist with their view', async () => {
    const t = setup()
    const p = await add(t.db, USER, [{ event: 'a' }, { event: 'b' }])
    t.notes.openNotesForPhoto(p[1])
    expect(readBatchIds(t.storage, USER, KEY)).toEqual([p[1].id])
    expect(readBatchView(t.storage, USER, KEY)).toMatchObject({ activeId: p[1].id, drawerOpen: true })
    t.notes.onNotesStateChange({ activeId: p[1].id, drawerOpen: false, viewMode: 'immersive', gridScrollTop: 12.6 })
    expect(readBatchView(t.storage, USER, KEY)).toMatchObject({ drawerOpen: false, viewMode: 'immersive', gridScrollTop: 13 })

    t.notes.pendingView.value = t.notes.batchView.value
    t.notes.onNotesStateChange({ activeId: null, drawerOpen: true })
    expect(readBatchView(t.storage, USER, KEY)?.drawerOpen).toBe(false)
  })

  it('library additions, removal and clearing', async () => {
    const t = setup({ librarySnapshot: () => snapshot })
    const snapshot = await add(t.db, USER, [{}, {}, {}])
    t.notes.openNotesFor([snapshot[0]])
    await t.notes.addLibraryPhotosToNotesBatch([snapshot[0].id])
    expect(t.toasts.at(-1)).toBe('选中的照片已经在备注列表里')
    await t.notes.addLibraryPhotosToNotesBatch([snapshot[1].id, snapshot[2].id, 999])
    expect(t.toasts.at(-1)).toBe('已从相册加入 2 张照片')
    expect(t.workspace.focusPhotos).toHaveBeenCalledWith([snapshot[1].id, snapshot[2].id])
    t.notes.removeFromNotesBatch({ ids: [snapshot[0].id, snapshot[1].id] })
    expect(t.toasts.at(-1)).toBe('已移出 2 张（照片仍在Moravel总库）')
    expect(readBatchIds(t.storage, USER, KEY)).toEqual([snapshot[2].id])
    t.notes.removeFromNotesBatch({ ids: [] })
    expect(t.toasts.at(-1)).toBe('请先选择要移出列表的照片')
    t.notes.clearNotesBatch()
    expect(t.storage.length).toBe(0)
    expect(t.toasts.at(-1)).toBe('已清空备注批次')
  })
})
