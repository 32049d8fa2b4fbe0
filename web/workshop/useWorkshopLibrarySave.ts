// The workshop's half of saving: the route dialog (disk, library or both), the
// preparation of bytes, matching them against the account's photos, the
// overwrite-or-new question, and the request handed to the main window.
import { reactive } from 'vue'
import type { WorkshopAlbumMerge, WorkshopNewRecord, WorkshopOverwriteTarget, WorkshopSavePayload, WorkshopSaveRequest, WorkshopSaveResult } from '../frame'
import { hasNativePixels } from '../shell'
import { appDb, makeThumbFields, makeThumbnail } from '../store'
import { sha256Hex, workshopContentTag } from './identity'
import { hasChanges, hasPixelEdits, type WorkshopItem } from './model'
import { outputFormatOf } from './output'
import {
  buildLibraryHashIndex,
  defaultAlbumChoice,
  defaultExportRoute,
  libraryFileName,
  targetAlbumIdsOf,
  NOTHING_EXPORTED_TEXT,
  type AlbumChoice,
  type ExportRoute,
  type LibraryHashIndex,
} from './outputNames'
import { outputBytesOf, type EncodeFn } from './render'
import type { DiskExportResult, RunWorkshopBatch } from './useWorkshopExport'

export const LOGIN_TOAST = '为了管理您的专属照片/图像，请先登录您的账号，再使用相册相关功能。'

type PhotoLike = Record<string, any>

export interface LibrarySaveDeps {
  props: {
    userId: number | string | null
    albums: ReadonlyArray<{ id: number | string; name?: string }>
    libraryPhotos: ReadonlyArray<PhotoLike>
  }
  busy: () => boolean
  encode: EncodeFn
  toast: (text: string) => void
  requestLogin: () => void
  emitSave: (request: WorkshopSaveRequest) => void
  runWorkshopBatch: RunWorkshopBatch
  exportToDisk: (items: readonly WorkshopItem[]) => Promise<DiskExportResult>
  markWritten: (items: WorkshopItem[]) => void
  flashSave: () => void
  /** the collage's own export, once the collage is plugged in */
  exportCollage?: (dest: 'disk' | 'library') => Promise<{ ok: boolean; canceled?: boolean }>
  /** the account's photos from the catalogue */
  loadAccountPhotos?: (userId: number) => Promise<PhotoLike[]>
}

export type SaveMode = 'new' | 'overwrite'

/**
 * The bytes as a thumbnail's fields, or none (the main window then has it
 * made: inside the desktop program by the host while storing the original).
 */
export async function thumbFieldsFor(bytes: Uint8Array, mime: string): Promise<Partial<WorkshopSavePayload>> {
  if (hasNativePixels()) return {}
  try {
    const thumb = await makeThumbnail(new Blob([bytes as Uint8Array<ArrayBuffer>], { type: mime }))
    return makeThumbFields(thumb)
  } catch (e) {
    console.warn('[工坊] 生成缩略图 Blob 失败，将由写入端重试', e)
    return {}
  }
}

export function useWorkshopLibrarySave(deps: LibrarySaveDeps) {
  const route = reactive<{ open: boolean; route: ExportRoute; albumIds: number[]; offered: number[]; collage: boolean; items: WorkshopItem[] }>({
    open: false,
    route: 'library',
    albumIds: [],
    offered: [],
    collage: false,
    items: [],
  })
  const saveMode = reactive<{ open: boolean; mode: SaveMode; count: number }>({ open: false, mode: 'new', count: 1 })
  let saveModeResolve: ((v: SaveMode | 'cancel') => void) | null = null
  let pendingSaveItems: WorkshopItem[] = []

  function requireWorkshopLogin(): boolean {
    if (deps.props.userId !== null && deps.props.userId !== '') return true
    deps.requestLogin()
    deps.toast(LOGIN_TOAST)
    return false
  }

  function openExportDialog(items: readonly WorkshopItem[], collage = false): void {
    if (deps.busy()) return
    if (!collage && items.length === 0) {
      deps.toast('请先选择要导出的图片')
      return
    }
    const ticked = collage ? [] : defaultAlbumChoice(items, deps.props.albums)
    Object.assign(route, {
      open: true,
      route: defaultExportRoute(items, collage),
      albumIds: ticked,
      offered: ticked.slice(),
      collage,
      items: items.slice(),
    })
  }

  function closeExportDialog(): void {
    route.open = false
  }

  function toggleAlbum(id: number): void {
    route.albumIds = route.albumIds.includes(id) ? route.albumIds.filter((x) => x !== id) : [...route.albumIds, id]
  }

  async function confirmExportDialog(): Promise<void> {
    if (deps.busy()) return
    const withLibrary = route.route !== 'disk'
    if (withLibrary && !requireWorkshopLogin()) return
    const items = route.items
    const collage = route.collage
    const choice: AlbumChoice = { albumIds: route.albumIds.slice(), sourceAlbumIds: route.offered.slice() }
    const chosen = route.route
    route.open = false
    let wroteDisk = false
    if (chosen !== 'library') {
      const r = collage && deps.exportCollage ? await deps.exportCollage('disk') : await runOutputRoute('disk', items, choice)
      if ((r as DiskExportResult).canceled) return
      wroteDisk = r.ok || ((r as DiskExportResult).exported ?? 0) > 0
      if (chosen === 'disk') {
        if (r.ok) deps.flashSave()
        return
      }
    }
    const r = collage && deps.exportCollage ? await deps.exportCollage('library') : await runOutputRoute('library', items, choice)
    if ((r as { canceled?: boolean }).canceled) {
      deps.toast(wroteDisk ? '已退出保存方式选择，已保存的本地文件仍保留' : '已退出保存方式选择，Moravel总库未写入照片')
    }
  }

  async function runOutputRoute(dest: 'disk' | 'library', items: readonly WorkshopItem[], choice: AlbumChoice) {
    if (deps.busy()) return { ok: false, reason: 'busy' }
    if (items.length === 0) {
      deps.toast('请先选择要输出的图片')
      return { ok: false, reason: 'empty' }
    }
    return dest === 'disk' ? deps.exportToDisk(items) : saveToLibrary(items, choice)
  }

  function askOverwriteOrNew(count: number): Promise<SaveMode | 'cancel'> {
    saveModeResolve?.('cancel')
    Object.assign(saveMode, { open: true, mode: 'new', count: Math.max(1, count) })
    return new Promise((resolve) => (saveModeResolve = resolve))
  }

  /** The overwrite-or-new question's answer: "继续导出" gives the chosen mode, closing it "cancel". */
  function answerSaveMode(value: SaveMode | 'cancel'): void {
    const resolve = saveModeResolve
    saveModeResolve = null
    saveMode.open = false
    resolve?.(value)
  }

  function closeDialogs(): void {
    route.open = false
    saveModeResolve = null
    saveMode.open = false
  }

  async function libraryIndex(): Promise<LibraryHashIndex<PhotoLike>> {
    const id = Number(deps.props.userId)
    if (Number.isFinite(id)) {
      try {
        const load = deps.loadAccountPhotos ?? ((uid: number) => appDb.photos.where('userId').equals(uid).toArray())
        return buildLibraryHashIndex(await load(id))
      } catch (e) {
        console.warn('[PhotoWorkshop] 查询库内指纹失败，退回父组件快照', e)
      }
    }
    return buildLibraryHashIndex(deps.props.libraryPhotos)
  }

  interface Prepared {
    item: WorkshopItem
    bytes: Uint8Array
    mime: string
    ext: string
    sha: string
    tag: string
  }

  async function saveToLibrary(items: readonly WorkshopItem[], choice: AlbumChoice) {
    if (!requireWorkshopLogin()) return { ok: false, reason: 'login' }
    const prepared: Prepared[] = []
    const batch = await deps.runWorkshopBatch(items, '正在准备写入相册', async (item) => {
      const desc = outputFormatOf(item)
      const { bytes, passThrough } = await outputBytesOf(item, deps.encode, desc)
      // The source's own bytes already carry their hash.
      const sha = passThrough && item.sourceHash ? item.sourceHash : await sha256Hex(bytes)
      prepared.push({ item, bytes, mime: desc.mime, ext: desc.ext, sha, tag: workshopContentTag(bytes) })
    })
    if (prepared.length === 0) {
      deps.toast(NOTHING_EXPORTED_TEXT)
      return { ok: false, failed: batch.failed }
    }
    const index = await libraryIndex()
    const matchOf = (p: Prepared): PhotoLike | undefined => {
      const byId = p.item.sourcePhotoId != null ? index.byId.get(Number(p.item.sourcePhotoId)) : undefined
      return byId ?? index.byHash.get(p.sha) ?? (p.item.rawHash ? index.byHash.get(p.item.rawHash) : undefined) ?? index.byHash.get(p.tag)
    }
    const matches = prepared.map((p) => {
      const m = matchOf(p)
      return m && typeof m.id === 'number' ? m : undefined
    })
    const candidates = prepared.filter((p, i) => matches[i] && hasChanges(p.item)).length
    const mode = candidates > 0 ? await askOverwriteOrNew(candidates) : 'new'
    if (mode === 'cancel') return { ok: false, canceled: true }

    const userId = deps.props.userId
    const records: WorkshopNewRecord[] = []
    const overwriteTargets: WorkshopOverwriteTarget[] = []
    const merges = new Map<number, WorkshopAlbumMerge>()
    const matchedIds = new Set<number>()
    const usedNames = new Set<string>()
    const saved: WorkshopItem[] = []
    for (let i = 0; i < prepared.length; i++) {
      const p = prepared[i]
      const match = matches[i]
      const targets = targetAlbumIdsOf(p.item, choice, deps.props.albums)
      const format = p.ext.toUpperCase()
      const payload = async (): Promise<WorkshopSavePayload> => ({
        bytes: p.bytes,
        mime: p.mime,
        rawSize: p.bytes.length,
        format,
        hash: p.sha || p.tag,
        isProcessed: true,
        ...(await thumbFieldsFor(p.bytes, p.mime)),
      })
      if (match && !hasChanges(p.item)) {
        matchedIds.add(match.id)
        const have = Array.isArray(match.albumIds) ? match.albumIds.map(Number) : []
        const add = targets.filter((id) => !have.includes(id))
        if (add.length > 0) {
          const entry: WorkshopAlbumMerge = merges.get(match.id) ?? { photoId: match.id, userId, albumIds: [] }
          for (const id of add) if (!entry.albumIds.includes(id)) entry.albumIds.push(id)
          merges.set(match.id, entry)
        }
      } else if (match && mode === 'overwrite') {
        overwriteTargets.push({ photoId: match.id, userId, albumIds: targets, payload: await payload() })
      } else {
        const note = p.item.note
        records.push({
          userId,
          name: libraryFileName(p.item, { ext: p.ext }, usedNames),
          ...(await payload()),
          date: note?.date ?? '',
          location: note?.location ?? '',
          people: note?.people ?? '',
          event: note?.event ?? '',
          albumIds: targets,
        })
      }
      saved.push(p.item)
    }
    const deduped = [...matchedIds].filter((id) => !merges.has(id)).length
    pendingSaveItems = saved
    deps.emitSave({ records, overwriteTargets, albumMerges: [...merges.values()], deduped, failed: batch.failed })
    return { ok: true, saved: saved.length, merged: merges.size, deduped, failed: batch.failed }
  }

  /** Hands a prepared request over without marking any item when the answer comes (the collage). */
  function emitWithoutItems(request: WorkshopSaveRequest): void {
    pendingSaveItems = []
    deps.emitSave(request)
  }

  /** The main window's answer. */
  function finishSave(result: WorkshopSaveResult): void {
    if (result && result.ok !== false && pendingSaveItems.length > 0) {
      deps.markWritten(pendingSaveItems)
      deps.flashSave()
    }
    pendingSaveItems = []
    if (result?.message) deps.toast(result.message)
  }

  return {
    route,
    saveMode,
    requireWorkshopLogin,
    openExportDialog,
    closeExportDialog,
    toggleAlbum,
    confirmExportDialog,
    runOutputRoute,
    saveToLibrary,
    askOverwriteOrNew,
    answerSaveMode,
    closeDialogs,
    libraryIndex,
    emitWithoutItems,
    finishSave,
    hasPixelEdits,
  }
}

export type WorkshopLibrarySave = ReturnType<typeof useWorkshopLibrarySave>
