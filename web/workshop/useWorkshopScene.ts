// Saving and restoring the workshop's scene: a debounced save on every change
// (at least every 1.5 s while changes keep coming; items added at the end of
// the list at least every 0.5 s, as a journal record holding only them), a
// save at once when the workshop is hidden, and one restore after mounting
// that gives way to a hand-over arriving within its first 200 ms.
import { nextTick, ref, watch } from 'vue'
import { appDb, normalizeUserId, type PhotoRecord } from '../store'
import { exists, failureOf, type Failure, type Result } from '../shell'
import { frameYield } from '../photos'
import { baseNameOf, imageMimeFromPath } from '../import-export'
import { WORKSHOP_TOOLS, type WorkshopToolValue } from './model'
import {
  SCENE_VERSION,
  applySceneEdit,
  previewsToRebuild,
  sceneEntryIdentity,
  sceneEntryOf,
  sceneRecordsOf,
  scenePictureOf,
  type SceneOwner,
  type WorkshopScenePicture,
  type SceneRecords,
  type WorkshopScene,
  type WorkshopSceneSource,
} from './scene'
import type { Workshop } from './useWorkshop'
import { pictureOfAnswer, sourceOfPhoto, type WorkshopSource } from './useWorkshopIntake'
import { intakeInOrder, type IntakeDeps } from './intake'
import { PROGRESS_STAGES } from './frameLogic'
import { needsRedraw } from './output'
import { itemIdentity, workshopIdentity } from './identity'
import type { WorkshopItem } from './model'

const SCENE_SAVE_DELAY_MS = 400
/**
 * Changes that keep coming (an intake appending item after item) put the save
 * off no longer than this: what is taken in so far is written as it goes.
 */
const SCENE_SAVE_MAX_WAIT_MS = 1500
/** Items added at the end wait no longer than this: they are written as a small journal record. */
const SCENE_APPEND_MAX_WAIT_MS = 500
const SCENE_HANDOVER_WAIT_MS = 200
/**
 * Work a restore does between two looks at its count: the page paints the
 * count then, not after every item (each drawing of the workshop costs time
 * of its own, and work that never lets the page paint shows no count at all).
 */
const RESTORE_STEP_MS = 100
/**
 * Tiles drawn in the first step of a restored list. Later steps are sized to
 * take about `RESTORE_STEP_MS`, and are never so small that the list takes
 * more than `MAX_DRAW_STEPS` of them: each step waits for a frame, and a busy
 * machine gives frames late.
 */
const FIRST_DRAW_STEP = 50
const MAX_DRAW_STEPS = 8

interface SceneDeps {
  owner: () => SceneOwner
  libraryPhotos: () => ReadonlyArray<PhotoRecord>
  hasSeed: () => boolean
  toast: (text: string) => void
  /** Where the scene is kept (the page's database when not given). */
  records?: SceneRecords
  /** The host reads the file: only whether it is there is asked here. */
  fileExists?: (path: string) => Promise<boolean>
  readPhoto?: (id: number) => Promise<PhotoRecord | undefined>
  /** Records a scene write that failed in the program's error log. */
  logFailure?: (where: string, error: unknown) => void
  /** How the files of items shown at once are read again (the host's intake when not given). */
  intake?: IntakeDeps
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
    // Shown at once from the host's copies: the intake behind it finds a file that is gone.
    if (scenePictureOf(e)) return described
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
  const records: SceneRecords = deps.records ?? sceneRecordsOf(appDb)
  const intakeDeps = deps.intake
  const ready = ref(false)
  const restoring = ref(false)
  /** While the kept scene is being read at the start: nothing is known to show yet. */
  const reading = ref(false)
  /**
   * While a restore draws the restored list behind its count: how many of its
   * tiles are drawn so far (the list is shown once they all are); null otherwise.
   */
  const drawnTiles = ref<number | null>(null)
  let timer: ReturnType<typeof setTimeout> | null = null
  /** The write under way (or the last one); it never rejects. */
  let writing: Promise<void> = Promise.resolve()
  /** Writes started so far, numbered. */
  let writes = 0
  /** The latest whole write (or clear) that worked, and the latest write that failed after it. */
  let wholeOk = 0
  let lastFailed = 0
  /** A write failed and no whole write has replaced it since: the next start would not restore what is shown. */
  let unsaved: Failure | null = null
  /**
   * The ids of the items the stored scene holds, in order, as far as the
   * writes started so far go. Null when the next write is to be whole.
   */
  let stored: { ids: string[] } | null = null
  /**
   * The number of the last write started. Each write takes a higher one:
   * one above the last, or the clock's milliseconds when they are higher,
   * so that numbers keep rising across starts of the program too; a restore
   * raises it to the highest number it read.
   */
  let lastSeq = 0
  const nextSeq = () => (lastSeq = Math.max(lastSeq + 1, Date.now()))
  /** A change other than items added at the end waits to be written. */
  let wholeDirty = false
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
      seq: nextSeq(),
    }
  }

  function cancel() {
    if (timer) clearTimeout(timer)
    timer = null
  }

  /**
   * Follows a write or a clear of the record. A failure is logged and
   * remembered until a later whole write works; after it the next write is
   * whole, so no item is left out of the record for good.
   */
  function track(run: Promise<Result<void>>, where: string, whole: boolean): Promise<void> {
    const n = ++writes
    writing = run
      .catch((e: unknown) => failureOf(e, where))
      .then((r) => {
        if (r.ok) {
          if (whole) {
            wholeOk = Math.max(wholeOk, n)
            if (n > lastFailed) unsaved = null
          }
          return
        }
        deps.logFailure?.(`[PhotoWorkshop] ${where}`, r)
        if (n < wholeOk) return
        lastFailed = Math.max(lastFailed, n)
        unsaved = r
        stored = null
      })
    return writing
  }

  /** True when the stored items are the first items of the list, in the same order. */
  function storedLead(items: readonly { id: string }[]): boolean {
    if (!stored || stored.ids.length > items.length) return false
    for (let i = 0; i < stored.ids.length; i++) if (items[i].id !== stored.ids[i]) return false
    return true
  }

  function write(): Promise<void> {
    const items = ws.list.items.value
    if (!wholeDirty && stored && storedLead(items)) {
      // Only items added at the end: a journal record of them alone.
      const added = items.slice(stored.ids.length)
      if (added.length === 0) return writing
      for (const item of added) stored.ids.push(item.id)
      return track(records.append(deps.owner(), nextSeq(), added.map(sceneEntryOf)), '保存编辑现场失败', false)
    }
    wholeDirty = false
    if (items.length === 0) {
      stored = null
      return track(records.clear(deps.owner()), '保存编辑现场失败', true)
    }
    const scene = snapshotWorkshop()
    stored = { ids: items.map((i) => i.id) }
    return track(records.write(deps.owner(), scene), '保存编辑现场失败', true)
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
    const due = Math.min(now + SCENE_SAVE_DELAY_MS, pendingSince + (wholeDirty ? SCENE_SAVE_MAX_WAIT_MS : SCENE_APPEND_MAX_WAIT_MS))
    if (timer && due <= dueAt) return // the save already waiting comes no later
    cancel()
    dueAt = due
    timer = setTimeout(() => {
      timer = null
      void write()
    }, Math.max(0, due - now))
  }

  /** A change other than items added at the end. */
  function changed() {
    wholeDirty = true
    schedule()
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
    stored = null
    wholeDirty = false
    void track(records.clear(deps.owner()), '清除编辑现场失败', true)
  }

  /** At an account boundary: the pending save is dropped and the record stays. */
  function reset() {
    cancel()
    stored = null
    wholeDirty = false
    ready.value = false
  }

  const blocked = () => ws.list.items.value.length > 0 || deps.hasSeed() || ws.busy.value

  /**
   * Behind the items shown at once from the host's copies: each file is read
   * again; the host answers with the copies it kept while the file still has
   * the hash they were made of, and makes them again otherwise (a copy the
   * cache let go, a file changed since). An item whose file is gone or no
   * longer a picture leaves the list.
   */
  async function recheckShown(shown: { src: WorkshopSource; picture: WorkshopScenePicture; readPath: string; item: WorkshopItem }[]) {
    const gone: string[] = []
    try {
      await intakeInOrder(
        shown.map(({ src, picture, readPath }) => ({ readPath, fallback: src.fallback, known: picture.hash })),
        (index, { result, bytes }) => {
          const { src, readPath, item } = shown[index]
          if (!ws.list.items.value.includes(item)) return
          if (!result.ok) {
            console.warn('[PhotoWorkshop] 恢复本地图片失败（文件可能已被移动或删除）', src.path ?? src.name, result.message)
            gone.push(item.id)
            return
          }
          if (result.reused && result.tile === item.thumbUrl && result.stage === item.displayUrl) return
          const picture = pictureOfAnswer(src, bytes ? '' : readPath, result, bytes)
          const changed = picture.sourceHash !== item.sourceHash
          // Made again under the same address: the tile is shown anew.
          Object.assign(item, { ...picture, thumbUrl: '' })
          void nextTick(() => {
            item.thumbUrl = picture.thumbUrl
          })
          if (changed && needsRedraw(item)) void ws.previews.rebuildPreviews([item]).catch(() => undefined)
        },
        intakeDeps,
      )
    } catch (e) {
      console.warn('[PhotoWorkshop] 恢复本地图片失败', e)
    }
    if (gone.length > 0 && !ws.busy.value) ws.removeItems(gone)
  }

  /**
   * A step of reading the scene's entries: after about `RESTORE_STEP_MS` of
   * work the progress is set and the page paints it before the work goes on.
   */
  function stepper() {
    let since = performance.now()
    return async (done: number) => {
      if (performance.now() - since < RESTORE_STEP_MS) return
      ws.progress.current = done
      await frameYield()
      since = performance.now()
    }
  }

  /**
   * Draws the tiles of the restored list a step at a time behind the count,
   * each step sized by how long the one before took; the list shows once all
   * are drawn. The workshop is busy meanwhile.
   */
  async function drawTiles(total: number) {
    ws.setBusy(true, { current: 0, total, stage: PROGRESS_STAGES.restore })
    try {
      let step = FIRST_DRAW_STEP
      let drawn = 0
      while (drawn < total) {
        drawn = Math.min(total, drawn + step)
        const started = performance.now()
        drawnTiles.value = drawn
        ws.progress.current = drawn
        await nextTick()
        if (drawn >= total) break
        const took = Math.max(1, performance.now() - started)
        step = Math.max(FIRST_DRAW_STEP, Math.ceil(total / MAX_DRAW_STEPS), Math.round((step * RESTORE_STEP_MS) / took))
        await frameYield()
      }
    } finally {
      drawnTiles.value = null
      ws.setBusy(false)
    }
  }

  async function runRestore(): Promise<void> {
    try {
      if (blocked()) return
      reading.value = true
      let scene: Awaited<ReturnType<SceneRecords['read']>>
      try {
        scene = await records.read(deps.owner())
      } finally {
        reading.value = false
      }
      if (!scene) return
      if (typeof scene.seq === 'number') lastSeq = Math.max(lastSeq, scene.seq)
      const entries = scene.photos
      restoring.value = true
      await new Promise((r) => setTimeout(r, SCENE_HANDOVER_WAIT_MS))
      if (blocked()) return
      ws.setBusy(true, { current: 0, total: entries.length, stage: PROGRESS_STAGES.restore })
      const loaded: { index: number; src: WorkshopSource }[] = []
      try {
        const step = stepper()
        for (let i = 0; i < entries.length; i++) {
          const src = await loadSceneSource(entries[i], deps)
          if (src) loaded.push({ index: i, src })
          await step(i + 1)
        }
      } finally {
        ws.setBusy(false)
      }
      if (loaded.length === 0) {
        await records.clear(deps.owner())
        return
      }
      // Items whose host copies were kept are shown at once from them; the
      // others are taken in as new, and the list is put back in scene order.
      const kept: { src: WorkshopSource; picture: WorkshopScenePicture; readPath: string }[] = []
      const rest: WorkshopSource[] = []
      for (const { index, src } of loaded) {
        const picture = scenePictureOf(entries[index])
        const readPath = src.readPath ?? src.path ?? ''
        if (picture && readPath) kept.push({ src, picture, readPath })
        else rest.push(src)
      }
      // A list made only of kept items is drawn behind the count, a step at a
      // time, and shown whole once it is drawn.
      const drawInSteps = rest.length === 0
      if (drawInSteps) drawnTiles.value = 0
      const shown: { src: WorkshopSource; picture: WorkshopScenePicture; readPath: string; item: WorkshopItem }[] = []
      const seen = new Set<string>()
      for (const { src, picture, readPath } of kept) {
        const fields = pictureOfAnswer(src, readPath, picture, null)
        const identity = workshopIdentity({ hash: fields.rawHash, photoId: src.sourcePhotoId, path: src.path })
        if (identity !== null && seen.has(identity)) continue
        if (identity !== null) seen.add(identity)
        const item = ws.list.append(src, fields)
        shown.push({ src, picture, readPath, item })
      }
      if (rest.length > 0) await ws.intake.importIntoWorkshop(rest)
      const items = ws.list.items.value
      if (items.length === 0) return
      // An entry's item: the one of the same identity; an entry kept without
      // a hash (none could be made) has its item found by its source.
      const byIdentity = new Map<string, WorkshopItem>()
      for (const item of items) {
        const key = itemIdentity(item)
        if (key !== null && !byIdentity.has(key)) byIdentity.set(key, item)
      }
      const itemOf = (entry: unknown) => {
        const e = entry as Partial<WorkshopSceneSource> | null
        if (!e) return undefined
        if (e.hash) return byIdentity.get(sceneEntryIdentity(e) ?? '')
        if (e.kind === 'library') return items.find((i) => i.sourcePhotoId === e.photoId)
        if (e.kind === 'path') return items.find((i) => i.sourcePath === e.path)
        return undefined
      }
      if (shown.length > 0 && rest.length > 0) {
        const order = new Map<WorkshopItem, number>()
        entries.forEach((entry, n) => {
          const item = itemOf(entry)
          if (item && !order.has(item)) order.set(item, n)
        })
        const place = (i: WorkshopItem) => order.get(i) ?? entries.length
        ws.list.items.value = [...items].sort((a, b) => place(a) - place(b))
      }
      const active = itemOf(entries[scene.activeIndex]) ?? items[0]
      const scope = (Array.isArray(scene.scopeIndexes) ? scene.scopeIndexes : [])
        .map((n) => itemOf(entries[n]))
        .filter((i, n, all): i is NonNullable<typeof i> => !!i && all.indexOf(i) === n)
      for (const entry of entries) {
        const item = itemOf(entry)
        if (item && entry && typeof entry === 'object' && 'edit' in entry && entry.edit) applySceneEdit(item, entry.edit)
      }
      if (drawInSteps) await drawTiles(items.length)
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
      if (shown.length > 0) void recheckShown(shown)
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
      drawnTiles.value = null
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

  // Every change of the frame or of an item schedules a save; items added at
  // the end of the list are written by themselves.
  watch(
    () => ws.list.items.value.length,
    () => schedule(),
  )
  watch(
    () => [
      ws.list.activeId.value,
      ws.view.value,
      ws.tool.value,
      ws.drawerOpen.value,
      ws.panels.edit,
      ws.panels.output,
      ws.batchCrop.value,
      ws.list.scopeIds.value.join('|'),
    ],
    () => changed(),
  )
  // Every item walked through on each change: while an intake appends item
  // after item (nothing else can change then) it rests, and once the intake
  // ends it runs once if anything changed meanwhile.
  const deep = watch(
    ws.list.items,
    () => {
      if (!drawing()) changed()
    },
    { deep: true },
  )
  watch(
    () => ws.intake.taking.value,
    (on) => (on ? deep.pause() : deep.resume()),
    { flush: 'sync' },
  )

  return {
    ready,
    restoring,
    reading,
    drawnTiles,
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

