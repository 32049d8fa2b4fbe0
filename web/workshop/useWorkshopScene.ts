// Saving and restoring the workshop's scene: a debounced save on every change
// (at least every 1.5 s while changes keep coming),
// a save at once when the workshop is hidden, and one restore after mounting
// that gives way to a hand-over arriving within its first 200 ms.
import { nextTick, ref, watch } from 'vue'
import { appDb, normalizeUserId, type PhotoRecord } from '../store'
import { exists, failureOf, type Failure, type Result } from '../shell'
import { baseNameOf, imageMimeFromPath } from '../import-export'
import { WORKSHOP_TOOLS, type WorkshopToolValue } from './model'
import {
  SCENE_VERSION,
  applySceneEdit,
  clearWorkshopSceneRecord,
  previewsToRebuild,
  readWorkshopScene,
  sceneEntryOf,
  writeWorkshopScene,
  type SceneOwner,
  type SessionTable,
  type WorkshopScene,
  type WorkshopSceneSource,
} from './scene'
import type { Workshop } from './useWorkshop'
import { sourceOfPhoto, type WorkshopSource } from './useWorkshopIntake'

const SCENE_SAVE_DELAY_MS = 400
/**
 * Changes that keep coming (an intake appending item after item) put the save
 * off no longer than this: what is taken in so far is written as it goes.
 */
const SCENE_SAVE_MAX_WAIT_MS = 1500
const SCENE_HANDOVER_WAIT_MS = 200

interface SceneDeps {
  owner: () => SceneOwner
  libraryPhotos: () => ReadonlyArray<PhotoRecord>
  hasSeed: () => boolean
  toast: (text: string) => void
  table?: SessionTable
  /** The host reads the file: only whether it is there is asked here. */
  fileExists?: (path: string) => Promise<boolean>
  readPhoto?: (id: number) => Promise<PhotoRecord | undefined>
  /** Records a scene write that failed in the program's error log. */
  logFailure?: (where: string, error: unknown) => void
}

/** The bytes and description of one scene entry, or null when its source is gone. */
export async function loadSceneSource(
  entry: unknown,
  deps: Pick<SceneDeps, 'owner' | 'libraryPhotos' | 'fileExists' | 'readPhoto'>,
): Promise<WorkshopSource | null> {
  if (typeof entry !== 'object' || entry === null) return null
  const e = entry as Partial<WorkshopSceneSource> & Record<string, any>
  const text = (v: unknown) => (typeof v === 'string' ? v : '')
  if (e.kind === 'path') {
    const path = text(e.path)
    if (!path) return null
    const described = { path, name: text(e.name) || baseNameOf(path), mime: text(e.mime) || imageMimeFromPath(path), hash: text(e.hash) }
    const there = await (deps.fileExists ?? exists)(path).catch(() => false)
    if (!there) console.warn('[PhotoWorkshop] 恢复本地图片失败（文件可能已被移动或删除）', path)
    return there ? described : null
  }
  if (e.kind === 'library') {
    const userId = normalizeUserId(deps.owner().userId)
    if (typeof e.photoId !== 'number' || userId === null) return null
    let photo = deps.libraryPhotos().find((p) => p.id === e.photoId && p.userId === userId)
    if (!photo) {
      try {
        const read = await (deps.readPhoto ?? ((id: number) => appDb.photos.get(id)))(e.photoId)
        photo = read && read.userId === userId ? read : undefined
      } catch (err) {
        console.warn('[PhotoWorkshop] 恢复相册照片失败', err)
        photo = undefined
      }
    }
    if (!photo) return null
    const src = await sourceOfPhoto(photo, text(e.name))
    return src && { ...src, hash: text(e.hash) || src.hash }
  }
  return null
}

export function useWorkshopScene(ws: Workshop, deps: SceneDeps) {
  const table: SessionTable = deps.table ?? appDb.sessions
  const ready = ref(false)
  const restoring = ref(false)
  let timer: ReturnType<typeof setTimeout> | null = null
  /** The write under way (or the last one); it never rejects. */
  let writing: Promise<void> = Promise.resolve()
  /** Writes started so far: the outcome of the latest one decides whether the record holds what is shown. */
  let writes = 0
  /** The latest write's failure: the next start would not restore what is shown. */
  let unsaved: Failure | null = null
  /** When the change the pending save waits to write was made, and when that save is due. */
  let pendingSince = 0
  let dueAt = 0
  let restoreRun: Promise<void> | null = null
  let restoreTried = false
  /** A stroke is being drawn: its changes wait for the pointer's release. */
  let drawing = () => false

  function snapshotWorkshop(): WorkshopScene {
    ws.rememberGridScroll()
    const items = ws.list.items.value
    const indexOf = new Map(items.map((i, n) => [i.id, n]))
    const active = items.findIndex((i) => i.id === ws.list.activeId.value)
    return {
      version: SCENE_VERSION,
      savedAt: Date.now(),
      photos: items.map(sceneEntryOf),
      activeIndex: active < 0 ? 0 : active,
      scopeIndexes: ws.list.scopeIds.value.map((id) => indexOf.get(id)).filter((n): n is number => n !== undefined),
      viewMode: ws.view.value,
      activeTool: ws.tool.value,
      drawerOpen: ws.drawerOpen.value,
      panels: { edit: ws.panels.edit, output: ws.panels.output },
      batchCrop: ws.batchCrop.value,
      gridScrollTop: ws.gridScroll(),
    }
  }

  function cancel() {
    if (timer) clearTimeout(timer)
    timer = null
  }

  /** Follows a write or a clear of the record: a failure is logged and remembered until a later one succeeds. */
  function track(run: Promise<Result<void>>, where: string): Promise<void> {
    const n = ++writes
    writing = run
      .catch((e: unknown) => failureOf(e, where))
      .then((r) => {
        if (!r.ok) deps.logFailure?.(`[PhotoWorkshop] ${where}`, r)
        if (n === writes) unsaved = r.ok ? null : r
      })
    return writing
  }

  function write(): Promise<void> {
    return track(writeWorkshopScene(table, deps.owner(), snapshotWorkshop()), '保存编辑现场失败')
  }

  function schedule() {
    if (!ready.value || restoring.value) return
    const now = Date.now()
    if (timer && now >= dueAt) {
      // Due, but its timer has not had a turn: changes arriving back to back
      // (a fast intake) keep the page busy, and re-arming the timer on each
      // one would put the save off until they stop. Written now instead.
      cancel()
      void write()
      return
    }
    if (!timer) pendingSince = now
    const due = Math.min(now + SCENE_SAVE_DELAY_MS, pendingSince + SCENE_SAVE_MAX_WAIT_MS)
    if (timer && due <= dueAt) return // the save already waiting comes no later
    cancel()
    dueAt = due
    timer = setTimeout(() => {
      timer = null
      void write()
    }, due - now)
  }

  function flush() {
    cancel()
    if (!ready.value || restoring.value) return
    void write()
  }

  /**
   * Before the program quits: a pending save is written at once; resolves once
   * the last write is done, and rejects with its failure when it did not happen.
   */
  async function settle(): Promise<void> {
    if (timer) flush()
    await writing
    if (unsaved) throw unsaved
  }

  function clear() {
    cancel()
    void track(clearWorkshopSceneRecord(table, deps.owner()), '清除编辑现场失败')
  }

  /** At an account boundary: the pending save is dropped and the record stays. */
  function reset() {
    cancel()
    ready.value = false
  }

  const blocked = () => ws.list.items.value.length > 0 || deps.hasSeed() || ws.busy.value

  async function runRestore(): Promise<void> {
    try {
      if (blocked()) return
      const scene = await readWorkshopScene(table, deps.owner())
      if (!scene) return
      restoring.value = true
      await new Promise((r) => setTimeout(r, SCENE_HANDOVER_WAIT_MS))
      if (blocked()) return
      const entries = scene.photos
      ws.setBusy(true, { current: 0, total: entries.length, stage: '正在恢复上次的编辑现场' })
      const loaded: { index: number; src: WorkshopSource }[] = []
      try {
        for (let i = 0; i < entries.length; i++) {
          const src = await loadSceneSource(entries[i], deps)
          if (src) loaded.push({ index: i, src })
          ws.progress.current = i + 1
        }
      } finally {
        ws.setBusy(false)
      }
      if (loaded.length === 0) {
        await clearWorkshopSceneRecord(table, deps.owner())
        return
      }
      await ws.intake.importIntoWorkshop(loaded.map((l) => l.src))
      const items = ws.list.items.value
      if (items.length === 0) return
      const itemOf = (entry: unknown) => {
        const e = entry as Partial<WorkshopSceneSource> | null
        if (!e) return undefined
        if (e.kind === 'library') return items.find((i) => i.sourcePhotoId === e.photoId)
        if (e.kind === 'path') return items.find((i) => i.sourcePath === e.path)
        return undefined
      }
      const active = itemOf(entries[scene.activeIndex]) ?? items[0]
      const scope = (Array.isArray(scene.scopeIndexes) ? scene.scopeIndexes : [])
        .map((n) => itemOf(entries[n]))
        .filter((i, n, all): i is NonNullable<typeof i> => !!i && all.indexOf(i) === n)
      for (const entry of entries) {
        const item = itemOf(entry)
        if (item && entry && typeof entry === 'object' && 'edit' in entry && entry.edit) applySceneEdit(item, entry.edit)
      }
      const panels = scene.panels && typeof scene.panels === 'object' ? scene.panels : { edit: true, output: false }
      const applyFrame = () => {
        ws.drawerOpen.value = scene.drawerOpen === true
        ws.panels.edit = panels.edit !== false
        ws.panels.output = panels.output === true
      }
      ws.setGridScroll(typeof scene.gridScrollTop === 'number' && Number.isFinite(scene.gridScrollTop) ? scene.gridScrollTop : 0)
      if (scene.viewMode === 'immersive') {
        const tool = WORKSHOP_TOOLS.some((t) => t.value === scene.activeTool) ? (scene.activeTool as WorkshopToolValue) : null
        ws.openImmersive(active.id, tool, scope.length > 0 ? scope.map((i) => i.id) : [active.id])
      } else {
        ws.list.activeId.value = active.id
        void nextTick(() => {
          if (ws.list.scrollerEl.value) ws.list.scrollerEl.value.scrollTop = ws.gridScroll()
        })
      }
      applyFrame()
      ws.batchCrop.value = scene.batchCrop === true && scene.viewMode === 'immersive'
      deps.toast('已恢复上次操作记忆')
      const redraw = previewsToRebuild(items)
      void (async () => {
        for (const item of redraw) {
          if (!ws.list.items.value.includes(item)) {
            console.warn('[PhotoWorkshop] 恢复编辑预览中断')
            return
          }
          try {
            await ws.previews.rebuildPreviews([item])
          } catch (e) {
            console.warn('[PhotoWorkshop] 恢复编辑预览失败', e)
          }
        }
      })()
    } finally {
      restoring.value = false
      ready.value = true
      schedule()
    }
  }

  function restore(): Promise<void> {
    if (restoreTried) return restoreRun ?? Promise.resolve()
    restoreTried = true
    restoreRun = runRestore().finally(() => (restoreRun = null))
    return restoreRun
  }

  // Every change of the frame or of an item schedules a save.
  watch(
    () => [
      ws.list.items.value.length,
      ws.list.activeId.value,
      ws.view.value,
      ws.tool.value,
      ws.drawerOpen.value,
      ws.panels.edit,
      ws.panels.output,
      ws.batchCrop.value,
      ws.list.scopeIds.value.join('|'),
    ],
    () => schedule(),
  )
  watch(
    ws.list.items,
    () => {
      if (!drawing()) schedule()
    },
    { deep: true },
  )

  return {
    ready,
    restoring,
    snapshotWorkshop,
    restore,
    schedule,
    flush,
    settle,
    clear,
    cancel: reset,
    restoringRun: () => restoreRun,
    setDrawingProbe: (probe: () => boolean) => (drawing = probe),
  }
}

