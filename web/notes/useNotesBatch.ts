// The notes batch the main window owns: the working list of photos shown by
// the notes workspace, its view state, the per-account memory of both, the
// entry points that fill it and the saves the workspace asks for.
import { nextTick as vueNextTick, ref, shallowRef } from 'vue'
import type { MembershipUpdates } from '../frame'
import { appDb, browserStorage, fail, failureOf, hasImage, ok, readOwnPhotos, writePhotoNote, type AppDb, type PhotoRecord, type Result, type ValueStorage } from '../store'
import {
  batchViewOf,
  cleanIdList,
  hasStoredBatch,
  isEmptyNoteForm,
  keepNotedPhotos,
  NOTE_FORM_FIELDS,
  normaliseBatchView,
  normaliseNoteForm,
  readBatchIds,
  readBatchView,
  removeBatchKeys,
  writeBatchIds,
  writeBatchView,
  type NoteForm,
  type NotesBatchView,
} from './notesBatch'
import type { NotesWorkspaceControl } from './workspaceSlot'

export interface TemplateUndoPhoto {
  id: number
  date?: string
  location?: string
  people?: string
  event?: string
  isProcessed?: boolean
}

export interface NotesBatchDeps {
  currentUserId(): number | null
  currentAccountKey(): string
  requireLogin(): boolean
  toast(message: string): void
  /** The account's library snapshot when it is loaded for the current user, else null. */
  librarySnapshot(): readonly PhotoRecord[] | null
  refreshLibrary(): Promise<void> | void
  /** Reloads the open album's photos and shows them (nothing when none is open). */
  reloadOpenAlbum?(): Promise<void> | void
  /** The mounted workspace, or null while none exists. */
  workspace(): NotesWorkspaceControl | null
  /** Switches to the notes view, closes the album overlay, clears the library selection. */
  showNotesView(): void
  clearSearch?(): void
  clearLibrarySelection?(): void
  recordNoteHistory(userId: number, note: NoteForm, photos: PhotoRecord[]): void
  nextTick?: () => Promise<void>
  db?: AppDb
  storage?: ValueStorage | null
}

export const EMPTY_BATCH_VIEW: NotesBatchView = batchViewOf(null, false)

const EMPTY_FORM = '请至少填写一项备注内容'
const LOGIN_NEEDED = '请先登录'
const SAVE_FAILED = '备注保存失败，请重试'
const UNDO_FAILED = '撤销失败，备注没有改回'
const UNDO_GONE = '这些照片已不在图库里，撤销没有生效'

const mergeEntry = (entry: PhotoRecord, changes: Partial<PhotoRecord>): PhotoRecord => ({ ...entry, ...changes })

export function useNotesBatch(deps: NotesBatchDeps) {
  const db = deps.db ?? appDb
  const storage = deps.storage === undefined ? browserStorage() : deps.storage
  const tick = deps.nextTick ?? (() => vueNextTick())

  // The batch is replaced as a whole, never mutated in place: records stay plain.
  const batch = shallowRef<PhotoRecord[]>([])
  const batchView = shallowRef<NotesBatchView>(EMPTY_BATCH_VIEW)
  const pendingView = shallowRef<NotesBatchView | null>(null)
  const restoring = ref(false)
  const focusPhotoId = ref<number | null>(null)

  let restoreFlight: Promise<boolean> | null = null
  let generation = 0

  const userKey = () => deps.currentAccountKey()

  function focus(id: number | null) {
    focusPhotoId.value = null
    if (id === null) return
    void tick().then(() => {
      focusPhotoId.value = id
    })
  }

  // ------------------------------------------------------------- memory

  function persistNotesBatch(view: NotesBatchView = batchView.value) {
    const userId = deps.currentUserId()
    if (userId === null) return
    const ids = batch.value.map((p) => p.id)
    if (!ids.length) {
      if (!batch.value.length && !restoring.value) {
        try {
          removeBatchKeys(storage, userId)
        } catch (e) {
          console.warn('清除备注批次失败', e)
        }
      }
      return
    }
    try {
      writeBatchIds(storage, userId, userKey(), ids)
    } catch (e) {
      console.warn('写入备注批次失败', e)
      return
    }
    try {
      writeBatchView(storage, userId, userKey(), view)
    } catch (e) {
      console.warn('写入备注页现场失败', e)
    }
  }

  function readStored(userId: number): { ids: number[] | null; view: NotesBatchView | null } {
    let ids: number[] | null = null
    let view: NotesBatchView | null = null
    try {
      ids = readBatchIds(storage, userId, userKey())
    } catch (e) {
      console.warn('读取备注批次失败', e)
    }
    try {
      view = readBatchView(storage, userId, userKey())
    } catch (e) {
      console.warn('读取备注页现场失败', e)
    }
    return { ids, view }
  }

  async function runRestore(): Promise<boolean> {
    const userId = deps.currentUserId()
    if (userId === null) return false
    const myGeneration = generation
    const stored = readStored(userId)
    if (!stored.ids || !stored.ids.length) {
      batch.value = []
      batchView.value = EMPTY_BATCH_VIEW
      pendingView.value = null
      return false
    }
    restoring.value = true
    try {
      const wanted = stored.ids
      const snapshot = deps.librarySnapshot()
      let records: PhotoRecord[]
      if (snapshot) {
        const byId = new Map(snapshot.map((p) => [p.id, p]))
        records = wanted.every((id) => byId.has(id))
          ? wanted.map((id) => byId.get(id)!).filter((p) => p.userId === userId)
          : await readOwnPhotos(wanted, userId, db)
      } else {
        records = await readOwnPhotos(wanted, userId, db)
      }
      if (myGeneration !== generation || deps.currentUserId() !== userId) return false
      const list = keepNotedPhotos(records)
      batch.value = list
      const view = list.length ? (stored.view ?? batchViewOf(null, true)) : EMPTY_BATCH_VIEW
      batchView.value = view
      pendingView.value = list.length ? view : null
      if (!list.length) {
        try {
          removeBatchKeys(storage, userId)
        } catch (e) {
          console.warn('清除备注批次失败', e)
        }
      } else if (list.length < wanted.length) {
        persistNotesBatch(view)
      }
      return list.length > 0
    } catch (e) {
      console.error('恢复备注批次失败', e)
      if (myGeneration === generation) pendingView.value = null
      return false
    } finally {
      if (myGeneration === generation) restoring.value = false
    }
  }

  function restoreNotesBatch(): Promise<boolean> {
    if (!restoreFlight) {
      const flight = runRestore().finally(() => {
        if (restoreFlight === flight) restoreFlight = null
      })
      restoreFlight = flight
    }
    return restoreFlight
  }

  async function ensureNotesBatch(): Promise<boolean> {
    if (batch.value.length) return true
    return restoreNotesBatch()
  }

  function applyPendingNotesView() {
    const view = pendingView.value
    const ws = deps.workspace()
    if (!view || !ws) return
    pendingView.value = null
    ws.applySessionState(view)
    if (batch.value.length) deps.toast('已恢复上次操作记忆')
  }

  /** The notes view was shown: bring back a stored batch when the batch is empty, then its view. */
  async function onNotesViewShown() {
    const userId = deps.currentUserId()
    if (!batch.value.length && userId !== null) {
      if (hasStoredBatch(storage, userId)) restoring.value = true
      await tick()
      try {
        await ensureNotesBatch()
      } finally {
        if (!restoreFlight) restoring.value = false
      }
    }
    await tick()
    applyPendingNotesView()
  }

  function onNotesStateChange(view: unknown) {
    if (pendingView.value || restoring.value) return
    const next = normaliseBatchView(view)
    batchView.value = next
    const userId = deps.currentUserId()
    if (userId === null || !batch.value.length || !hasStoredBatch(storage, userId)) return
    try {
      writeBatchView(storage, userId, userKey(), next)
    } catch (e) {
      console.warn('写入备注页现场失败', e)
    }
  }

  function resetForAccountBoundary() {
    generation += 1
    restoreFlight = null
    batch.value = []
    batchView.value = EMPTY_BATCH_VIEW
    pendingView.value = null
    focusPhotoId.value = null
    restoring.value = false
  }

  // -------------------------------------------------------- entry points

  function setBatch(records: PhotoRecord[], view: NotesBatchView, focusId: number | null) {
    batch.value = records
    pendingView.value = null
    batchView.value = view
    persistNotesBatch(view)
    deps.showNotesView()
    deps.clearLibrarySelection?.()
    focus(focusId)
  }

  function openNotesForPhoto(photo: PhotoRecord | null | undefined, opts: { clearSearch?: boolean } = {}) {
    if (!photo) return
    if (opts.clearSearch) deps.clearSearch?.()
    setBatch([photo], batchViewOf(photo.id, true), photo.id)
  }

  function openNotesFor(photos: readonly PhotoRecord[] | null | undefined): boolean {
    const records = (photos ?? []).filter((p) => !!p)
    if (!records.length) return false
    deps.clearSearch?.()
    setBatch(records, batchViewOf(records[0].id, true), records[0].id)
    return true
  }

  /** The selected photos of the displayed list. */
  function openNotesForSelection(photos: readonly PhotoRecord[]) {
    const first = photos.length ? photos[0].id : null
    setBatch(photos.slice(), batchViewOf(first, photos.length > 0), first)
  }

  async function openNotesFromWorkshop(items: readonly { sourcePhotoId?: unknown }[]) {
    if (!deps.requireLogin()) return
    const userId = deps.currentUserId()
    // The workshop's items name their library photo, when they have one.
    const ids = cleanIdList((items ?? []).map((item) => item?.sourcePhotoId))
    if (!ids.length) {
      deps.toast('这些图片来自本机文件，Moravel总库里没有对应记录；导出到相册后请在首页 / 相册里右键写备注')
      return
    }
    const snapshot = deps.librarySnapshot() ?? []
    const byId = new Map(snapshot.map((p) => [p.id, p]))
    const missing = ids.filter((id) => !byId.has(id))
    const fetched = missing.length ? await readOwnPhotos(missing, userId, db) : []
    for (const p of fetched) byId.set(p.id, p)
    const records = ids
      .map((id) => byId.get(id))
      .filter((p): p is PhotoRecord => !!p && (hasImage(p) || !!p.original_path))
    if (!records.length) {
      deps.toast('这些图片对应的相册照片已不存在，无法打开照片备注')
      return
    }
    openNotesFor(records)
    if (records.length < items.length) {
      deps.toast(`已打开 ${records.length} 张照片备注；${items.length - records.length} 张本机图片未入库（导出后请在首页 / 相册写备注）`)
    }
  }

  async function addLibraryPhotosToNotesBatch(ids: readonly number[]) {
    const snapshot = deps.librarySnapshot() ?? []
    const byId = new Map(snapshot.map((p) => [p.id, p]))
    const have = new Set(batch.value.map((p) => p.id))
    const added: PhotoRecord[] = []
    for (const id of ids) {
      const rec = byId.get(id)
      if (have.has(id) || !rec) continue
      have.add(id)
      added.push(rec)
    }
    if (!added.length) {
      deps.toast('选中的照片已经在备注列表里')
      return
    }
    batch.value = [...batch.value, ...added]
    persistNotesBatch()
    await tick()
    deps.workspace()?.focusPhotos(added.map((p) => p.id))
    deps.toast(`已从相册加入 ${added.length} 张照片`)
  }

  /** How an import from the notes view reads, replaces and stores the batch. */
  const importAccess = {
    get: () => batch.value.slice(),
    set: (list: PhotoRecord[]) => {
      batch.value = list
    },
    persist: () => persistNotesBatch(),
  }

  function removeFromNotesBatch(payload: { ids: readonly number[] }) {
    if (!payload.ids.length) {
      deps.toast('请先选择要移出列表的照片')
      return
    }
    const drop = new Set(payload.ids)
    const kept = batch.value.filter((p) => !drop.has(p.id))
    const removed = batch.value.length - kept.length
    if (!removed) return
    batch.value = kept
    persistNotesBatch()
    deps.toast(`已移出 ${removed} 张（照片仍在Moravel总库）`)
  }

  function clearNotesBatch() {
    const userId = deps.currentUserId()
    try {
      removeBatchKeys(storage, userId)
    } catch (e) {
      console.warn('清除备注批次失败', e)
    }
    batch.value = []
    batchView.value = EMPTY_BATCH_VIEW
    pendingView.value = null
    focusPhotoId.value = null
    deps.clearLibrarySelection?.()
    deps.toast('已清空备注批次')
  }

  /** Photos deleted from the library leave the batch. */
  function dropDeletedFromNotesBatch(ids: readonly number[]) {
    const drop = new Set(ids)
    const kept = batch.value.filter((p) => !drop.has(p.id))
    if (kept.length === batch.value.length) return
    batch.value = kept
    persistNotesBatch()
  }

  /** Batch entries follow album changes made elsewhere (id → new album list). */
  function updateNotesBatchAlbums(updates: MembershipUpdates) {
    if (!updates.size || !batch.value.length) return
    let changed = false
    const next = batch.value.map((p) => {
      const albums = updates.get(p.id)
      if (!albums) return p
      changed = true
      return mergeEntry(p, { albumIds: albums.slice() })
    })
    if (changed) batch.value = next
  }

  // --------------------------------------------------------------- saves

  function mergeIntoBatch(changes: ReadonlyMap<number, Partial<PhotoRecord>>) {
    if (!changes.size) return
    batch.value = batch.value.map((p) => {
      const c = changes.get(p.id)
      return c ? mergeEntry(p, c) : p
    })
  }

  async function afterBulkChange() {
    await deps.reloadOpenAlbum?.()
    await deps.refreshLibrary()
  }

  /** The form as saved, or the refusal already told to the user. */
  function formToSave(raw: unknown): Result<NoteForm> {
    const form = normaliseNoteForm(raw)
    if (isEmptyNoteForm(form)) {
      deps.toast(EMPTY_FORM)
      return fail('invalid_argument', EMPTY_FORM)
    }
    return deps.requireLogin() ? ok(form) : fail('not_granted', LOGIN_NEEDED)
  }

  /** A write to the catalogue failed: told and logged here, answered to the caller. */
  function writeFailed(e: unknown, message: string): Result<number> {
    console.error(`[notes] ${message}`, e)
    deps.toast(message)
    return fail(failureOf(e).code, message)
  }

  /**
   * Saves one photo's note. Answers how many records were written: 0 when it
   * ends quietly (no photo, no record of this account), never a success
   * message for a note that was not stored.
   */
  async function saveNote(payload: { photo: PhotoRecord; form: NoteForm; stay?: boolean }): Promise<Result<number>> {
    const photo = payload.photo
    if (!photo) return ok(0)
    const form = formToSave(payload.form)
    if (!form.ok) return form
    const userId = deps.currentUserId()
    if (userId === null) return ok(0)
    const changes = { ...form.value, isProcessed: true }
    let record: PhotoRecord | undefined
    try {
      ;[record] = await readOwnPhotos([photo.id], userId, db)
      if (!record) return ok(0)
      await writePhotoNote(photo.id, changes, db)
    } catch (e) {
      return writeFailed(e, SAVE_FAILED)
    }
    mergeIntoBatch(new Map([[photo.id, changes]]))
    deps.recordNoteHistory(userId, form.value, [{ ...record, ...changes }])
    await deps.refreshLibrary()
    // A save made because the user moved to another photo (or left) neither steps nor clears the selection.
    if (!payload.stay) {
      const ws = deps.workspace()
      ws?.step(1)
      ws?.onSaved()
    }
    deps.toast('备注已保存')
    return ok(1)
  }

  /** Saves the filled fields of the form to several photos; answers how many were written. */
  async function saveNotesBatch(payload: { ids: readonly number[]; form: NoteForm }): Promise<Result<number>> {
    if (!payload.ids.length) return ok(0)
    const form = formToSave(payload.form)
    if (!form.ok) return form
    const userId = deps.currentUserId()
    if (userId === null) return ok(0)
    const changes: Partial<PhotoRecord> = { isProcessed: true }
    for (const key of NOTE_FORM_FIELDS) if (form.value[key]) changes[key] = form.value[key]
    const written: PhotoRecord[] = []
    try {
      const records = await readOwnPhotos(payload.ids, userId, db)
      for (const record of records) {
        await writePhotoNote(record.id, changes, db)
        written.push({ ...record, ...changes })
      }
    } catch (e) {
      // What was written before the failure stays written (there is no rollback); the batch shows it.
      mergeIntoBatch(new Map(written.map((r) => [r.id, changes])))
      return writeFailed(e, SAVE_FAILED)
    }
    deps.recordNoteHistory(userId, form.value, written)
    mergeIntoBatch(new Map(written.map((r) => [r.id, changes])))
    await afterBulkChange()
    deps.workspace()?.onSaved()
    deps.toast(`已保存 ${written.length} 张照片的备注`)
    return ok(written.length)
  }

  /** Puts back the notes a saved template use replaced; answers how many photos got them back. */
  async function undoTemplateUse(payload: { photos: readonly TemplateUndoPhoto[] }): Promise<Result<number>> {
    const entries = payload.photos
    const userId = deps.currentUserId()
    if (!entries.length || userId === null) return ok(0)
    const merged = new Map<number, Partial<PhotoRecord>>()
    try {
      const records = await readOwnPhotos(entries.map((e) => e.id), userId, db)
      if (!records.length) {
        deps.toast(UNDO_GONE)
        return fail('not_found', UNDO_GONE)
      }
      const have = new Set(records.map((r) => r.id))
      for (const entry of entries) {
        if (!have.has(entry.id) || merged.has(entry.id)) continue
        const changes = {
          date: entry.date ?? '',
          location: entry.location ?? '',
          people: entry.people ?? '',
          event: entry.event ?? '',
          isProcessed: entry.isProcessed === true,
        }
        await writePhotoNote(entry.id, changes, db)
        merged.set(entry.id, changes)
      }
    } catch (e) {
      mergeIntoBatch(merged)
      return writeFailed(e, UNDO_FAILED)
    }
    mergeIntoBatch(merged)
    await afterBulkChange()
    deps.toast(`已撤销上次模板使用（${merged.size} 张），备注回到使用模板之前`)
    return ok(merged.size)
  }

  return {
    batch,
    batchView,
    pendingView,
    restoring,
    focusPhotoId,
    persistNotesBatch,
    restoreNotesBatch,
    ensureNotesBatch,
    applyPendingNotesView,
    onNotesViewShown,
    onNotesStateChange,
    resetForAccountBoundary,
    openNotesForPhoto,
    openNotesFor,
    openNotesForSelection,
    openNotesFromWorkshop,
    addLibraryPhotosToNotesBatch,
    importAccess,
    removeFromNotesBatch,
    clearNotesBatch,
    dropDeletedFromNotesBatch,
    updateNotesBatchAlbums,
    saveNote,
    saveNotesBatch,
    undoTemplateUse,
  }
}

export type NotesBatch = ReturnType<typeof useNotesBatch>
