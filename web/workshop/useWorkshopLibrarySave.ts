// The workshop's half of saving: the route dialog (disk, library or both), the
// preparation of bytes, matching them against the account's photos, the
// overwrite-or-new question, and the request handed to the main window, whose
// answer marks the items written.
import { reactive } from 'vue'
import type { WorkshopAlbumMerge, WorkshopNewRecord, WorkshopOverwriteTarget, WorkshopSavePayload, WorkshopSaveRequest, WorkshopSaveResult } from '../frame'
import { fail, failureOf, type Result } from '../shell'
import { appDb, type PhotoRecord } from '../store'
import { sha256Hex, workshopContentTag } from './identity'
import { hasChanges, type WorkshopItem } from './model'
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

const LOGIN_TOAST = '为了管理您的专属照片/图像，请先登录您的账号，再使用相册相关功能。'

/** What the save reads of the account's photos to find the ones it matches. */
export type LibraryPhoto = Pick<PhotoRecord, 'id' | 'hash' | 'albumIds'>

interface LibrarySaveDeps {
  props: {
    userId: number | null
    albums: ReadonlyArray<{ id: number; name?: string }>
    libraryPhotos: ReadonlyArray<LibraryPhoto>
  }
  busy: () => boolean
  encode: EncodeFn
  toast: (text: string) => void
  requestLogin: () => void
  /** the main window stores the request and answers the summary to show */
  store: (request: WorkshopSaveRequest) => Promise<WorkshopSaveResult>
  runWorkshopBatch: RunWorkshopBatch
  exportToDisk: (items: readonly WorkshopItem[]) => Promise<DiskExportResult>
  markWritten: (items: WorkshopItem[]) => void
  flashSave: () => void
  /** the collage's own export, once the collage is plugged in */
  exportCollage?: (dest: 'disk' | 'library') => Promise<Result<unknown>>
  /** the account's photos from the catalogue */
  loadAccountPhotos?: (userId: number) => Promise<LibraryPhoto[]>
}

export type SaveMode = 'new' | 'overwrite'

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

  function requireWorkshopLogin(): boolean {
    if (deps.props.userId !== null) return true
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
    const run = (dest: 'disk' | 'library'): Promise<Result<unknown>> =>
      collage && deps.exportCollage ? deps.exportCollage(dest) : runOutputRoute(dest, items, choice)
    const canceled = (r: Result<unknown>) => !r.ok && r.code === 'canceled'
    let wroteDisk = false
    if (chosen !== 'library') {
      const r = await run('disk')
      if (canceled(r)) return
      wroteDisk = r.ok
      if (chosen === 'disk') {
        if (r.ok) deps.flashSave()
        return
      }
    }
    if (canceled(await run('library'))) {
      deps.toast(wroteDisk ? '已退出保存方式选择，已保存的本地文件仍保留' : '已退出保存方式选择，Moravel总库未写入照片')
    }
  }

  async function runOutputRoute(dest: 'disk' | 'library', items: readonly WorkshopItem[], choice: AlbumChoice): Promise<Result<unknown>> {
    if (deps.busy()) return fail('refused', '正在处理上一批图片，请稍候')
    if (items.length === 0) {
      deps.toast('请先选择要输出的图片')
      return fail('invalid_argument', '请先选择要输出的图片')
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

  async function libraryIndex(): Promise<LibraryHashIndex<LibraryPhoto>> {
    const id = deps.props.userId
    if (id !== null) {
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

  /** Prepares the items' bytes and hands them to the main window; its answer, or why nothing was handed over. */
  async function saveToLibrary(items: readonly WorkshopItem[], choice: AlbumChoice): Promise<WorkshopSaveResult> {
    if (!requireWorkshopLogin()) return fail('refused', LOGIN_TOAST)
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
      return fail('failed', NOTHING_EXPORTED_TEXT)
    }
    const index = await libraryIndex()
    const matchOf = (p: Prepared): LibraryPhoto | undefined => {
      const byId = p.item.sourcePhotoId != null ? index.byId.get(p.item.sourcePhotoId) : undefined
      return byId ?? index.byHash.get(p.sha) ?? (p.item.rawHash ? index.byHash.get(p.item.rawHash) : undefined) ?? index.byHash.get(p.tag)
    }
    const matches = prepared.map((p) => {
      const m = matchOf(p)
      return m && typeof m.id === 'number' ? m : undefined
    })
    const candidates = prepared.filter((p, i) => matches[i] && hasChanges(p.item)).length
    const mode = candidates > 0 ? await askOverwriteOrNew(candidates) : 'new'
    if (mode === 'cancel') return fail('canceled', '已退出保存方式选择')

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
      })
      if (match && !hasChanges(p.item)) {
        matchedIds.add(match.id)
        const have = Array.isArray(match.albumIds) ? match.albumIds : []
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
    return deliver({ records, overwriteTargets, albumMerges: [...merges.values()], deduped, failed: batch.failed }, saved)
  }

  /**
   * Hands a prepared request to the main window and shows its answer; the
   * items (none for the collage) are marked written only when it stored them.
   */
  async function deliver(request: WorkshopSaveRequest, items: WorkshopItem[]): Promise<WorkshopSaveResult> {
    let result: WorkshopSaveResult
    try {
      result = await deps.store(request)
    } catch (e) {
      console.error('[PhotoWorkshop] 写入相册失败', e)
      result = failureOf(e, '写入相册失败，请检查控制台')
    }
    if (result.ok && items.length > 0) {
      deps.markWritten(items)
      deps.flashSave()
    }
    const text = result.ok ? result.value : result.message
    if (text) deps.toast(text)
    return result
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
    deliver,
  }
}

export type WorkshopLibrarySave = ReturnType<typeof useWorkshopLibrarySave>
