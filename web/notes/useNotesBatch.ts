// The notes batch the main window owns: the working list of photos shown by
// the notes workspace, its view state, the per-account memory of both, the
// entry points that fill it and the saves the workspace asks for.
import { nextTick as vueNextTick, ref, shallowRef } from 'vue'
import { appDb, browserStorage, hasImage, readOwnPhotos, writePhotoNote, type AppDb, type PhotoRecord, type ValueStorage } from '../store'
import {
  batchIdsOf,
  batchViewOf,
  cleanIdList,
  hasStoredBatch,
  isEmptyNoteForm,
  keepNotedPhotos,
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

/** What the main window's notes workspace offers the batch. */
export interface NotesWorkspaceApi {
  next?: () => void
  onSaved?: () => void
  applySessionState?: (view: NotesBatchView) => void
  focusPhotos?: (ids: number[]) => void
}

export interface TemplateUndoPhoto {
  id: unknown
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
  workspace(): NotesWorkspaceApi | null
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
    const ids = batchIdsOf(batch.value)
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
        const byId = new Map(snapshot.map((p) => [String(p.id), p]))
        records = wanted.every((id) => byId.has(String(id)))
          ? wanted.map((id) => byId.get(String(id))!).filter((p) => Number(p.userId) === userId)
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
    if (!view || !ws || typeof ws.applySessionState !== 'function') return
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
    const id = cleanIdList([photo.id])[0] ?? null
    setBatch([photo], batchViewOf(id, true), id)
  }

  function openNotesFor(photos: readonly PhotoRecord[] | null | undefined): boolean {
    const records = (photos ?? []).filter((p) => p && p.id !== null && p.id !== undefined && (p.id as unknown) !== '')
    if (!records.length) return false
    const first = cleanIdList([records[0].id])[0] ?? null
    deps.clearSearch?.()
    setBatch(records.slice(), batchViewOf(first, true), first)
    return true
  }

  /** The selected photos of the displayed list. */
  function openNotesForSelection(photos: readonly PhotoRecord[]) {
    const first = photos.length ? (cleanIdList([photos[0].id])[0] ?? null) : null
    setBatch(photos.slice(), batchViewOf(first, photos.length > 0), first)
  }

  async function openNotesFromWorkshop(items: readonly { sourcePhotoId?: unknown }[]) {
    if (!deps.requireLogin()) return
    const userId = deps.currentUserId()
    const ids: string[] = []
    for (const item of items ?? []) {
      const id = item?.sourcePhotoId
      if (id === null || id === undefined || id === '') continue
      if (!ids.includes(String(id))) ids.push(String(id))
    }
    if (!ids.length) {
      deps.toast('这些图片来自本机文件，Moravel总库里没有对应记录；导出到相册后请在首页 / 相册里右键写备注')
      return
    }
    const snapshot = deps.librarySnapshot() ?? []
    const byId = new Map(snapshot.map((p) => [String(p.id), p]))
    const missing = ids.filter((id) => !byId.has(id))
    const fetched = missing.length ? await readOwnPhotos(missing, userId, db) : []
    for (const p of fetched) byId.set(String(p.id), p)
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

  async function addLibraryPhotosToNotesBatch(ids: readonly unknown[]) {
    const snapshot = deps.librarySnapshot() ?? []
    const byId = new Map(snapshot.map((p) => [String(p.id), p]))
    const have = new Set(batch.value.map((p) => String(p.id)))
    const added: PhotoRecord[] = []
    for (const raw of ids ?? []) {
      const key = raw === null || raw === undefined ? '' : String(raw)
      const rec = byId.get(key)
      if (!key || have.has(key) || !rec) continue
      have.add(key)
      added.push(rec)
    }
    if (!added.length) {
      deps.toast('选中的照片已经在备注列表里')
      return
    }
    batch.value = [...batch.value, ...added]
    persistNotesBatch()
    await tick()
    deps.workspace()?.focusPhotos?.(batchIdsOf(added))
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

  function removeFromNotesBatch(payload: { ids?: readonly unknown[] } | null | undefined) {
    const ids = (payload?.ids ?? []).filter((id) => id !== null && id !== undefined && id !== '')
    if (!ids.length) {
      deps.toast('请先选择要移出列表的照片')
      return
    }
    const drop = new Set(ids.map(String))
    const kept = batch.value.filter((p) => !drop.has(String(p.id)))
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
  function dropDeletedFromNotesBatch(ids: readonly unknown[]) {
    const drop = new Set(ids.map(String))
    const kept = batch.value.filter((p) => !drop.has(String(p.id)))
    if (kept.length === batch.value.length) return
    batch.value = kept
    persistNotesBatch()
  }

  /** Batch entries follow album changes made elsewhere (id → new album list). */
  function updateNotesBatchAlbums(updates: ReadonlyMap<unknown, number[]>) {
    if (!updates.size || !batch.value.length) return
    const byKey = new Map([...updates].map(([id, albums]) => [String(id), albums]))
    let changed = false
    const next = batch.value.map((p) => {
      const albums = byKey.get(String(p.id))
      if (!albums) return p
      changed = true
      return mergeEntry(p, { albumIds: albums.slice() })
    })
    if (changed) batch.value = next
  }

  // --------------------------------------------------------------- saves

  function mergeIntoBatch(changes: ReadonlyMap<string, Partial<PhotoRecord>>) {
    if (!changes.size) return
    batch.value = batch.value.map((p) => {
      const c = changes.get(String(p.id))
      return c ? mergeEntry(p, c) : p
    })
  }

  async function afterBulkChange() {
    await deps.reloadOpenAlbum?.()
    await deps.refreshLibrary()
  }

  /** The form as saved, or null after telling why nothing is saved. */
  function formToSave(raw: unknown): NoteForm | null {
    const form = normaliseNoteForm(raw)
    if (isEmptyNoteForm(form)) {
      deps.toast('请至少填写一项备注内容')
      return null
    }
    return deps.requireLogin() ? form : null
  }

  async function saveNote(payload: { photo?: PhotoRecord | null; form?: unknown; stay?: boolean } | null | undefined) {
    const photo = payload?.photo
    if (!photo) return
    const form = formToSave(payload?.form)
    if (!form) return
    const userId = deps.currentUserId()
    // Only a stored record of this account is written; anything else ends
    // quietly, never with a success message for a note that was not stored.
    const id = cleanIdList([photo.id])[0]
    if (id === undefined || userId === null) return
    const [record] = await readOwnPhotos([id], userId, db)
    if (!record) return
    const changes = { ...form, isProcessed: true }
    await writePhotoNote(id, changes, db)
    mergeIntoBatch(new Map([[String(id), changes]]))
    deps.recordNoteHistory(userId, form, [{ ...record, ...changes }])
    await deps.refreshLibrary()
    // A save made because the user moved to another photo (or left) neither steps nor clears the selection.
    if (!payload?.stay) {
      const ws = deps.workspace()
      ws?.next?.()
      ws?.onSaved?.()
    }
    deps.toast('备注已保存')
  }

  async function saveNotesBatch(payload: { ids?: readonly unknown[]; form?: unknown } | null | undefined) {
    const ids = cleanIdList(payload?.ids ?? [])
    if (!ids.length) return
    const form = formToSave(payload?.form)
    const userId = deps.currentUserId()
    if (!form || userId === null) return
    const records = await readOwnPhotos(ids, userId, db)
    const changes: Partial<PhotoRecord> = { isProcessed: true }
    for (const key of ['date', 'location', 'people', 'event'] as const) if (form[key]) changes[key] = form[key]
    const written: PhotoRecord[] = []
    for (const record of records) {
      await writePhotoNote(record.id, changes, db)
      written.push({ ...record, ...changes })
    }
    deps.recordNoteHistory(userId, form, written)
    mergeIntoBatch(new Map(written.map((r) => [String(r.id), changes])))
    await afterBulkChange()
    deps.workspace()?.onSaved?.()
    deps.toast(`已保存 ${written.length} 张照片的备注`)
  }

  async function undoTemplateUse(payload: { photos?: readonly TemplateUndoPhoto[] } | null | undefined) {
    const entries = (payload?.photos ?? []).filter((p) => p && cleanIdList([p.id]).length)
    const userId = deps.currentUserId()
    if (!entries.length || userId === null) return
    const records = await readOwnPhotos(entries.map((e) => e.id), userId, db)
    if (!records.length) {
      deps.toast('这些照片已不在图库里，撤销没有生效')
      return
    }
    const have = new Set(records.map((r) => String(r.id)))
    const merged = new Map<string, Partial<PhotoRecord>>()
    for (const entry of entries) {
      const key = String(entry.id)
      if (!have.has(key) || merged.has(key)) continue
      const changes = {
        date: entry.date ?? '',
        location: entry.location ?? '',
        people: entry.people ?? '',
        event: entry.event ?? '',
        isProcessed: entry.isProcessed === true,
      }
      await writePhotoNote(Number(entry.id), changes, db)
      merged.set(key, changes)
    }
    mergeIntoBatch(merged)
    await afterBulkChange()
    deps.toast(`已撤销上次模板使用（${merged.size} 张），备注回到使用模板之前`)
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
