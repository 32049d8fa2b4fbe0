// The workshop's state and verbs: items and their entry, selection, the tile
// menu, the immersive view, the drawer, keys and paste. The stage, the text
// boxes and the previews are their own composables, wired together here.
import { computed, nextTick, reactive, ref, shallowRef, watch } from 'vue'
import { photoSortMode, sortPhotos, useTileSelection, hasNote } from '../photos'
import { MAX_IMPORT_FILES, baseNameOf, imageMimeFromPath, scanImageFolders } from '../import-export'
import { makeThumbnail, originalMimeOf } from '../store'
import { byteUrl, hasNativePixels, openFiles, openFolder, readBytes, readClipboardImage } from '../shell'
import { createWorkshopEdits, BUSY_TOAST } from './edits'
import {
  activeAfterRemoval,
  immersiveScope,
  importSummaryText,
  menuPosition,
  pastedFileName,
  workshopKeyAction,
  DRAWER_ANIMATION_MS,
  PROGRESS_STAGES,
  TILE_CLICK_GUARD_MS,
  drawerWidthFor,
} from './frameLogic'
import { sha256Hex } from './identity'
import { intakeInOrder, isReadFailure, photoReadSource } from './intake'
import { imageSizeOf } from './imageSize'
import {
  clampMosaicStrength,
  createIdMaker,
  createWorkshopItem,
  hasChanges,
  WORKSHOP_TOOLS,
  IDLE_PROGRESS,
  type WorkshopItem,
  type WorkshopNote,
  type WorkshopToolValue,
} from './model'
import type { Drawable, EncodeFn } from './render'
import { estimateKeyOf, useWorkshopPreviews } from './useWorkshopPreviews'
import { workshopUndo } from './undo'

export interface WorkshopSource {
  name: string
  /** The bytes, or a reader that fetches them when the source's turn comes. */
  bytes?: Uint8Array
  load?: () => Promise<Uint8Array>
  mime: string
  path?: string | null
  /** Where the host reads the picture, when that is not `path` (a library original). */
  readPath?: string | null
  /** Bytes to use when the file cannot be read (a library photo's thumbnail). */
  fallback?: () => Promise<Uint8Array | null>
  hash?: string
  sourcePhotoId?: number | null
  sourceAlbumIds?: unknown[]
  note?: WorkshopNote | null
}

/** What the later parts of the workshop (export, collage, library save, scene) plug in. */
export interface WorkshopExtensions {
  scene?: {
    restore(): Promise<void>
    schedule(): void
    flush(): void
    clear(): void
    cancel(): void
    restoring(): Promise<void> | null
  }
  /** The collage tool, once it is plugged in; without it the tool is not offered. */
  collage?: unknown
  /** Reads the clipboard image through the host (PNG bytes), or null. */
  readClipboardImage?: () => Promise<Uint8Array | null>
}

export interface WorkshopProps {
  userId: number | string | null
  accountKey: string
  albums: ReadonlyArray<{ id: number | string; name?: string }>
  libraryPhotos: ReadonlyArray<Record<string, any>>
  seedPhotos: ReadonlyArray<Record<string, any>>
  seedView: string
  seedFocusId: number | string | null
}

export interface WorkshopEmits {
  toast(text: string): void
  requestLogin(): void
  requestLibraryRefresh(): void
  openNotes(items: WorkshopItem[]): void
  /** "保存编辑" flashes as saved (the button and Ctrl+S alike). */
  flashSave?(): void
}

/** Long edge of the copy the stage, previews and estimates draw from. */
export const DISPLAY_EDGE = 2048

export const IMPORT_FILE_FILTER = { name: '图片', extensions: ['png', 'jpg', 'jpeg', 'webp', 'gif', 'bmp'] }

export function useWorkshop(props: WorkshopProps, emit: WorkshopEmits, options: { encode: EncodeFn; ext?: WorkshopExtensions }) {
  const ext = options.ext ?? {}
  const toast = (text: string) => emit.toast(text)
  const newItemId = createIdMaker('pw')

  // ── state ──
  const items = ref<WorkshopItem[]>([])
  const activeId = ref('')
  const view = ref<'grid' | 'immersive'>('grid')
  const scopeIds = ref<string[]>([])
  const busy = ref(false)
  const progress = reactive({ ...IDLE_PROGRESS })
  const drawerOpen = ref(false)
  const drawerAnimating = ref(false)
  const gridFixedWidth = ref<number | null>(null)
  const panels = reactive({ edit: true, output: false })
  const tool = ref<WorkshopToolValue | null>(null)
  const batchCrop = ref(false)
  const tileMenu = reactive({ open: false, x: 0, y: 0, id: '' })
  const pickerOpen = ref(false)
  const undoCount = ref(0)
  const windowWidth = ref(typeof window !== 'undefined' ? window.innerWidth : 1280)
  let gridScroll = 0
  let handoverKey = ''
  let ignoreClicksUntil = 0

  const activeItem = computed(() => items.value.find((i) => i.id === activeId.value) ?? null)
  const isImmersive = computed(() => view.value === 'immersive')
  const selectedItems = computed(() => items.value.filter((i) => i.selected))
  const albumNames = computed(() => new Map(props.albums.map((a) => [Number(a.id), String(a.name ?? '')])))
  const sortedItems = computed(() =>
    sortPhotos(items.value, photoSortMode.value, {
      albumTextOf: (i: WorkshopItem) =>
        i.sourceAlbumIds
          .map((id) => albumNames.value.get(Number(id)))
          .filter(Boolean)
          .join('、'),
    }),
  )
  const workingSet = computed(() => {
    if (scopeIds.value.length === 0) return sortedItems.value
    const byId = new Map(items.value.map((i) => [i.id, i]))
    return scopeIds.value.map((id) => byId.get(id)).filter((i): i is WorkshopItem => !!i)
  })
  const collageActive = computed(() => tool.value === 'collage')

  function setBusy(on: boolean, p?: Partial<typeof progress>) {
    busy.value = on
    Object.assign(progress, on ? { ...IDLE_PROGRESS, ...p } : IDLE_PROGRESS)
  }
  function resetProgressUnlessBusy() {
    if (!busy.value) Object.assign(progress, IDLE_PROGRESS)
  }

  // ── undo, previews, edits ──
  const undo = workshopUndo({ nextTick: (fn) => void nextTick(fn), onChange: (n) => (undoCount.value = n) })
  const stageImage = shallowRef<{ id: string; img: Drawable } | null>(null)
  const previews = useWorkshopPreviews({ encode: options.encode, stageImage: () => stageImage.value })
  const redrawHooks: Array<() => void> = []
  const edits = createWorkshopEdits({
    items: () => items.value,
    activeItem: () => activeItem.value,
    isImmersive: () => isImmersive.value,
    workingSet: () => workingSet.value,
    batchCrop: () => batchCrop.value,
    collageActive: () => collageActive.value,
    busy: () => busy.value,
    drawerOpen: () => drawerOpen.value,
    undo,
    toast,
    refreshPreviews: previews.refreshPreviews,
    rebuildPreviews: (list) => void previews.rebuildPreviews(list),
    redrawStage: () => redrawHooks.forEach((f) => f()),
    flashSave: () => emit.flashSave?.(),
  })

  const editTarget = computed(() => edits.editTarget())
  watch(
    () => (panels.output && !busy.value && !collageActive.value ? estimateKeyOf(editTarget.value) : ''),
    (key) => previews.updateEstimate(key, editTarget.value),
  )

  // ── entries ──
  function libraryHashes(): Set<string> {
    const set = new Set<string>()
    for (const p of props.libraryPhotos) if (typeof p?.hash === 'string' && p.hash) set.add(p.hash)
    return set
  }

  async function decodeSize(blob: Blob, bytes: Uint8Array): Promise<{ width: number; height: number } | null> {
    const fromHeader = imageSizeOf(bytes)
    if (fromHeader && fromHeader.width > 0 && fromHeader.height > 0) return fromHeader
    try {
      const bmp = await createImageBitmap(blob)
      const size = { width: bmp.width, height: bmp.height }
      bmp.close()
      return size.width > 0 && size.height > 0 ? size : null
    } catch {
      return null
    }
  }

  function releaseItemUrls(item: WorkshopItem) {
    for (const url of [item.url, item.thumbUrl, item.previewUrl]) if (url && url.startsWith('blob:')) URL.revokeObjectURL(url)
  }

  interface PreparedEntry {
    src: WorkshopSource
    bytes: Uint8Array | null
    hash: string
  }

  /** Reads a source and takes its hash (the next source is read while the previous one is decoded). */
  async function prepareEntry(src: WorkshopSource): Promise<PreparedEntry> {
    let bytes: Uint8Array | null = src.bytes ?? null
    if (!bytes && src.load) {
      try {
        bytes = await src.load()
      } catch (e) {
        console.warn('[PhotoWorkshop] 读取图片失败', src.path ?? src.name, e)
        bytes = null
      }
    }
    const hash = bytes ? src.hash || (await sha256Hex(bytes)) : ''
    return { src, bytes, hash }
  }

  /** The small copies: one for the stage (the source itself when it is small), one for tiles. */
  async function makeCopies(blob: Blob, size: { width: number; height: number }): Promise<{ display: Blob; thumb: Blob } | null> {
    try {
      const display = Math.max(size.width, size.height) > DISPLAY_EDGE ? await makeThumbnail(blob, { maxEdge: DISPLAY_EDGE, quality: 0.9 }) : blob
      const thumb = await makeThumbnail(display)
      return { display, thumb }
    } catch (e) {
      console.warn('[PhotoWorkshop] 解析图片失败', e)
      return null
    }
  }

  /**
   * Inside the desktop program: the host reads, hashes and scales every
   * picture; items keep where the source is and the host's small copies, and
   * appear in order while the rest is still being made.
   */
  async function intakeThroughHost(sources: WorkshopSource[], counts: ImportCounts, added: WorkshopItem[]): Promise<void> {
    const known = new Set(items.value.map((i) => i.rawHash).filter(Boolean))
    const library = libraryHashes()
    const intakeSources = sources.map((src) => ({ ...src, readPath: src.readPath ?? src.path ?? null }))
    await intakeInOrder(intakeSources, (index, { result, bytes }) => {
      progress.current += 1
      const src = sources[index]
      if (!result.ok) {
        if (isReadFailure(result)) console.warn('[PhotoWorkshop] 读取图片失败', src.path ?? src.name, result.error)
        else {
          console.warn('[PhotoWorkshop] 解析图片失败', src.name, result.error)
          counts.unreadable += 1
        }
        return
      }
      const hash = src.hash || result.hash
      if (hash && known.has(hash)) {
        counts.listDuplicates += 1
        return
      }
      if (hash) known.add(hash)
      if (hash && library.has(hash)) counts.inLibrary += 1
      const mime = src.mime || imageMimeFromPath(src.name)
      const readPath = bytes ? '' : (intakeSources[index].readPath ?? '')
      const blob = bytes ? new Blob([bytes as Uint8Array<ArrayBuffer>], { type: mime }) : null
      appendItem(src, counts, added, {
        url: blob ? URL.createObjectURL(blob) : byteUrl(readPath),
        blob,
        displayUrl: result.stage,
        thumbUrl: result.tile,
        size: result.size,
        width: result.width,
        height: result.height,
        mime,
        rawHash: hash,
        sourceHash: result.hash,
      })
      if (!activeItem.value) activeId.value = items.value[0].id
    })
  }

  interface ImportCounts {
    added: number
    listDuplicates: number
    unreadable: number
    inLibrary: number
  }

  /** Appends the item of a source with the picture's own fields. */
  function appendItem(
    src: WorkshopSource,
    counts: ImportCounts,
    added: WorkshopItem[],
    picture: Pick<WorkshopItem, 'url' | 'size' | 'width' | 'height' | 'mime' | 'rawHash'> & Partial<WorkshopItem>,
  ): void {
    items.value.push(
      createWorkshopItem({
        id: newItemId(),
        name: src.name,
        sourcePath: src.path ?? null,
        sourcePhotoId: src.sourcePhotoId ?? null,
        sourceAlbumIds: (src.sourceAlbumIds ?? []).map(Number).filter((n) => Number.isFinite(n)),
        note: src.note ?? null,
        ...picture,
      }),
    )
    added.push(items.value[items.value.length - 1])
    counts.added += 1
  }

  async function importIntoWorkshop(sources: WorkshopSource[]): Promise<WorkshopItem[]> {
    if (sources.length === 0) {
      toast('没有读取到可处理的图片，请检查文件是否完整')
      return []
    }
    const lazy = sources.some((s) => !s.bytes)
    setBusy(true, { current: 0, total: sources.length, stage: lazy ? PROGRESS_STAGES.read : PROGRESS_STAGES.dedupe })
    const counts: ImportCounts = { added: 0, listDuplicates: 0, unreadable: 0, inLibrary: 0 }
    const added: WorkshopItem[] = []
    if (hasNativePixels()) {
      try {
        await intakeThroughHost(sources, counts, added)
      } finally {
        setBusy(false)
      }
      return finishImport(counts, added)
    }
    const known = new Set(items.value.map((i) => i.rawHash).filter(Boolean))
    const library = libraryHashes()
    try {
      let next: Promise<PreparedEntry> | null = prepareEntry(sources[0])
      for (let i = 0; i < sources.length; i++) {
        const entry: PreparedEntry = await next!
        next = i + 1 < sources.length ? prepareEntry(sources[i + 1]) : null
        const { src, bytes, hash } = entry
        if (!bytes) {
          // unreadable files are skipped (logged when read)
        } else if (hash && known.has(hash)) {
          counts.listDuplicates += 1
        } else {
          if (hash) known.add(hash)
          if (hash && library.has(hash)) counts.inLibrary += 1
          const mime = src.mime || imageMimeFromPath(src.name)
          const blob = new Blob([bytes as Uint8Array<ArrayBuffer>], { type: mime })
          entry.bytes = null // only the Blob keeps the bytes from here on
          const size = await decodeSize(blob, bytes)
          const copies = size ? await makeCopies(blob, size) : null
          if (!size || !copies) {
            console.warn('[PhotoWorkshop] 解析图片失败', src.name)
            counts.unreadable += 1
            if (hash) known.delete(hash)
          } else {
            appendItem(src, counts, added, {
              url: URL.createObjectURL(blob),
              blob,
              displayBlob: copies.display === blob ? undefined : copies.display,
              displayUrl: copies.display === blob ? undefined : URL.createObjectURL(copies.display),
              thumbUrl: URL.createObjectURL(copies.thumb),
              size: blob.size,
              width: size.width,
              height: size.height,
              mime,
              rawHash: hash,
              ...(src.hash ? {} : { sourceHash: hash }),
            })
          }
        }
        progress.current += 1
      }
    } finally {
      setBusy(false)
    }
    return finishImport(counts, added)
  }

  function finishImport(counts: ImportCounts, added: WorkshopItem[]): WorkshopItem[] {
    if (!activeItem.value && items.value.length > 0) activeId.value = items.value[0].id
    if (added.length > 0) {
      drawerOpen.value = true
      panels.edit = true
      void nextTick(() => refitHooks.forEach((f) => f()))
      ext.scene?.schedule()
    }
    const text = importSummaryText(counts)
    if (text) toast(text)
    return added
  }

  async function importPathsIntoWorkshop(paths: unknown[]): Promise<void> {
    if (edits.busyGuard()) return
    const list = paths.filter((p): p is string => typeof p === 'string' && p !== '')
    if (list.length === 0) {
      toast('没有找到支持的图片文件')
      return
    }
    setBusy(true, { stage: PROGRESS_STAGES.scan })
    let files: string[] = []
    try {
      const scan = await scanImageFolders(list, { maxFiles: MAX_IMPORT_FILES + 1 })
      files = scan.paths
      if (files.length === 0) {
        setBusy(false)
        toast(
          scan.unreadableFolders > 0 && scan.emptyFolders === 0
            ? '读取文件夹失败：可能是权限不足或文件夹不可访问'
            : '没有找到支持的图片文件',
        )
        return
      }
    } catch (e) {
      console.error('[PhotoWorkshop] 扫描文件夹失败', e)
      setBusy(false)
      toast('读取文件夹失败，请重试')
      return
    }
    if (files.length > MAX_IMPORT_FILES) {
      files = files.slice(0, MAX_IMPORT_FILES)
      toast(`图片数量超过单次上限（${MAX_IMPORT_FILES} 张），本次只处理前 ${MAX_IMPORT_FILES} 张`)
    }
    setBusy(false)
    const sources: WorkshopSource[] = files.map((path) => ({
      path,
      name: baseNameOf(path),
      mime: imageMimeFromPath(path),
      load: () => readBytes(path),
    }))
    await importIntoWorkshop(sources)
  }

  async function sourcesFromPhotos(photos: ReadonlyArray<Record<string, any>>): Promise<WorkshopSource[]> {
    const out: WorkshopSource[] = []
    for (const p of photos) {
      const text = (v: unknown) => (typeof v === 'string' ? v : '')
      const read = await photoReadSource(p)
      if (!read) continue
      out.push({
        name: p.name || `photo_${p.id}.jpg`,
        ...read,
        mime: originalMimeOf(p),
        hash: typeof p.hash === 'string' ? p.hash : '',
        sourcePhotoId: Number(p.id),
        sourceAlbumIds: Array.isArray(p.albumIds) ? p.albumIds : [],
        note: { date: text(p.date), location: text(p.location), people: text(p.people), event: text(p.event) },
      })
    }
    return out
  }

  async function importFromLibrary(ids: ReadonlyArray<string | number>): Promise<void> {
    if (edits.busyGuard()) return
    const wanted = new Set(ids.map(String))
    const photos = props.libraryPhotos.filter((p) => wanted.has(String(p.id)))
    const sources = await sourcesFromPhotos(photos)
    if (sources.length === 0) {
      toast('选中的照片没有可读取的本地数据')
      return
    }
    await importIntoWorkshop(sources)
  }

  async function pickFiles(): Promise<void> {
    if (edits.busyGuard()) return
    try {
      const paths = await openFiles({ multiple: true, filters: [IMPORT_FILE_FILTER] })
      if (paths && paths.length) await importPathsIntoWorkshop(paths)
    } catch (e) {
      console.error(e)
      toast('选择图片失败，请重试')
    }
  }

  async function pickFolder(): Promise<void> {
    if (edits.busyGuard()) return
    try {
      const path = await openFolder({ title: '选择包含图片的文件夹' })
      if (path) await importPathsIntoWorkshop([path])
    } catch (e) {
      console.error(e)
      toast('选择文件夹失败，请重试')
    }
  }

  function requireLogin(): boolean {
    if (props.userId != null && props.userId !== '') return true
    emit.requestLogin()
    return false
  }

  function openLibraryPicker(): void {
    if (edits.busyGuard() || !requireLogin()) return
    pickerOpen.value = true
    emit.requestLibraryRefresh()
  }

  function onImportSelect(key: string): void {
    if (key === 'files') void pickFiles()
    else if (key === 'folder') void pickFolder()
    else if (key === 'library') openLibraryPicker()
  }

  // ── paste ──
  async function onWorkshopPaste(e: ClipboardEvent): Promise<void> {
    if (busy.value) return
    const target = e.target as HTMLElement | null
    if (target && (target.tagName === 'INPUT' || target.tagName === 'TEXTAREA' || target.isContentEditable)) return
    const files = Array.from(e.clipboardData?.items ?? [])
      .filter((i) => i.kind === 'file' && i.type.startsWith('image/'))
      .map((i) => i.getAsFile())
      .filter((f): f is File => !!f)
    if (files.length === 0) {
      // The web view delivers no file for images copied in other programs: ask the host.
      const hasText = Array.from(e.clipboardData?.types ?? []).some((t) => t.startsWith('text/'))
      if (hasText) return
      e.preventDefault()
      setBusy(true, { current: 0, total: 1, stage: PROGRESS_STAGES.paste })
      let bytes: Uint8Array | null = null
      try {
        bytes = await (ext.readClipboardImage ?? readClipboardImage)()
      } catch (err) {
        console.warn('[PhotoWorkshop] 读取粘贴图片失败', err)
      }
      setBusy(false)
      if (bytes && bytes.length > 0) {
        await importIntoWorkshop([{ name: pastedFileName(Date.now()), bytes, mime: 'image/png' }])
      }
      return
    }
    e.preventDefault()
    setBusy(true, { current: 0, total: files.length, stage: PROGRESS_STAGES.paste })
    const sources: WorkshopSource[] = []
    for (const f of files) {
      try {
        sources.push({
          name: f.name || pastedFileName(Date.now()),
          bytes: new Uint8Array(await f.arrayBuffer()),
          mime: f.type || 'image/png',
        })
      } catch (err) {
        console.warn('[PhotoWorkshop] 读取粘贴图片失败', err)
      }
      progress.current += 1
    }
    setBusy(false)
    await importIntoWorkshop(sources)
  }

  // ── hand-over from the main window ──
  async function seedHandover(): Promise<void> {
    const photos = props.seedPhotos
    if (!photos || photos.length === 0) return
    const key = photos.map((p) => String(p.id)).join('|')
    if (key === handoverKey) return
    await ext.scene?.restoring()
    if (busy.value) {
      toast('正在处理上一批图片，请稍后再从相册导入')
      return
    }
    const sources = await sourcesFromPhotos(photos)
    if (sources.length === 0) return
    handoverKey = key
    await importIntoWorkshop(sources)
    const found: WorkshopItem[] = []
    for (const src of sources) {
      const item =
        items.value.find((i) => i.sourcePhotoId != null && String(i.sourcePhotoId) === String(src.sourcePhotoId)) ??
        items.value.find((i) => src.hash && i.rawHash === src.hash)
      if (item && !found.includes(item)) found.push(item)
    }
    if (props.seedView === 'immersive' && found.length > 0) {
      const focusSrc = sources.find((s) => props.seedFocusId != null && String(s.sourcePhotoId) === String(props.seedFocusId))
      const focus = (focusSrc && found.find((i) => String(i.sourcePhotoId) === String(focusSrc.sourcePhotoId))) || found[0]
      await nextTick()
      openImmersive(
        focus.id,
        null,
        found.map((i) => i.id),
      )
    } else {
      const first = sources.find((s) => s.sourcePhotoId != null)
      const item = first && found.find((i) => String(i.sourcePhotoId) === String(first.sourcePhotoId))
      if (item) activeId.value = item.id
    }
    drawerOpen.value = true
    panels.edit = true
    toast(`已载入 ${sources.length} 张图片到图像处理`)
  }

  // ── selection ──
  const gridEl = shallowRef<HTMLElement | null>(null)
  const scrollerEl = shallowRef<HTMLElement | null>(null)
  const selection = useTileSelection<WorkshopItem>({
    list: () => sortedItems.value,
    getIds: () => selectedItems.value.map((i) => i.id),
    setIds: (ids) => {
      const set = new Set(ids.map(String))
      for (const i of items.value) i.selected = set.has(i.id)
    },
    getId: (i) => i.id,
    gridRef: () => gridEl.value,
    wrapRef: () => scrollerEl.value,
    tileSelector: '[data-photo-id]',
    isEnabled: () => view.value === 'grid' && !busy.value,
    onPointerStart: () => closeTileMenu(),
    onDragEnd: (dragged) => {
      if (dragged) ignoreClicksUntil = Date.now() + TILE_CLICK_GUARD_MS
    },
  })

  function onWorkshopTileClick(e: MouseEvent, item: WorkshopItem): void {
    if (busy.value || Date.now() < ignoreClicksUntil) return
    activeId.value = item.id
    selection.handleTileClick(e, item)
  }

  function toggleSelectAllItems(): void {
    if (busy.value || items.value.length === 0) return
    const all = items.value.every((i) => i.selected)
    for (const i of items.value) i.selected = !all
  }

  // ── tile menu ──
  function openWorkshopTileMenu(e: MouseEvent, item: WorkshopItem): void {
    if (busy.value) return
    e.preventDefault()
    if (!item.selected) for (const i of items.value) i.selected = i.id === item.id
    activeId.value = item.id
    const pos = menuPosition(e.clientX, e.clientY, window.innerWidth, window.innerHeight)
    Object.assign(tileMenu, { open: true, x: pos.x, y: pos.y, id: item.id })
  }
  function closeTileMenu(): void {
    tileMenu.open = false
  }

  // ── removal ──
  const stageResetHooks: Array<() => void> = []
  const refitHooks: Array<() => void> = []
  const runStageReset = () => stageResetHooks.forEach((f) => f())

  function removeItems(ids: readonly string[]): number {
    if (busy.value) return 0
    const removed = new Set(ids.filter((id) => items.value.some((i) => i.id === id)))
    if (removed.size === 0) return 0
    const before = items.value.slice()
    const wasActive = removed.has(activeId.value)
    const next = activeAfterRemoval(before, removed, activeId.value)
    for (const item of before) if (removed.has(item.id)) releaseItemUrls(item)
    items.value = before.filter((i) => !removed.has(i.id))
    scopeIds.value = scopeIds.value.filter((id) => !removed.has(id))
    selection.resetAnchor()
    if (items.value.length === 0) {
      activeId.value = ''
      undo.clearUndo()
      ext.scene?.clear()
      handoverKey = ''
      resetProgressUnlessBusy()
      if (isImmersive.value) exitImmersive()
    } else if (wasActive) {
      activeId.value = next
      runStageReset()
      void nextTick(() => refitHooks.forEach((f) => f()))
    }
    ext.scene?.schedule()
    return removed.size
  }

  function removeSelectedFromMenu(): void {
    const ids = selectedItems.value.length > 0 ? selectedItems.value.map((i) => i.id) : activeId.value ? [activeId.value] : []
    const n = removeItems(ids)
    if (n > 0) toast(n === 1 ? '已移出 1 张' : `已移出 ${n} 张`)
  }

  /** "清空列表" needs a confirmation when stashed or unexported edits would be lost. */
  function clearNeedsConfirm(): boolean {
    return items.value.some((i) => i.stashed || (!i.exported && hasChanges(i)))
  }

  function clearItems(): void {
    if (busy.value) return
    for (const item of items.value) releaseItemUrls(item)
    items.value = []
    activeId.value = ''
    scopeIds.value = []
    selection.resetAnchor()
    handoverKey = ''
    ext.scene?.clear()
    undo.clearUndo()
    resetProgressUnlessBusy()
    previews.dropSourceCache()
    runStageReset()
  }

  // ── immersive view ──
  function openImmersive(id?: string | null, withTool?: string | null, ids?: string[] | null): void {
    if (busy.value) return
    const item =
      items.value.find((i) => i.id === id) ?? activeItem.value ?? items.value[0]
    if (!item) return
    gridScroll = scrollerEl.value?.scrollTop ?? 0
    scopeIds.value = immersiveScope(items.value, item.id, ids)
    batchCrop.value = false
    closeTileMenu()
    view.value = 'immersive'
    panels.edit = true
    drawerOpen.value = true
    void nextTick(() => {
      selectItem(item.id)
      tool.value = WORKSHOP_TOOLS.some((t) => t.value === withTool) ? (withTool as WorkshopToolValue) : null
      refitHooks.forEach((f) => f())
    })
  }

  const leaveHooks: Array<() => void> = []
  function exitImmersive(): void {
    leaveHooks.forEach((f) => f())
    view.value = 'grid'
    tool.value = null
    scopeIds.value = []
    batchCrop.value = false
    runStageReset()
    void nextTick(() => {
      if (scrollerEl.value) scrollerEl.value.scrollTop = gridScroll
    })
  }

  const selectHooks: Array<(prev: WorkshopItem | null, next: WorkshopItem) => void> = []
  function selectItem(id: string): void {
    const next = items.value.find((i) => i.id === id)
    if (!next) return
    if (id === activeId.value) {
      refitHooks.forEach((f) => f())
      return
    }
    const prev = activeItem.value
    leaveHooks.forEach((f) => f())
    if (prev && prev.stashed && !prev.stashHinted) {
      prev.stashHinted = true
      if (!edits.batchOn()) toast(`「${prev.name}」的修改已暂存，尚未导出`)
    }
    activeId.value = id
    if (tool.value === 'collage') tool.value = null
    undo.clearUndo()
    selectHooks.forEach((f) => f(prev, next))
  }

  function stepWorkshopItem(delta: -1 | 1): void {
    if (busy.value) return
    const list = workingSet.value
    const at = list.findIndex((i) => i.id === activeId.value)
    if (at < 0) return
    const target = list[at + delta]
    if (target) selectItem(target.id)
  }

  function setActiveTool(value: WorkshopToolValue, toggle = true): void {
    if (busy.value) return
    if (value === 'collage' && tool.value !== 'collage' && workingSet.value.length < 2) {
      toast('拼图至少需要 2 张：回到网格勾选 2–4 张，再进入拼图')
      return
    }
    leaveHooks.forEach((f) => f())
    tool.value = toggle && tool.value === value ? null : value
  }

  function chooseTool(value: WorkshopToolValue): void {
    if (items.value.length === 0) return toast('先导入一张图片再开始编辑')
    const selected = selectedItems.value
    if (selected.length === 0) return toast('请至少选择一张照片')
    if (value === 'collage' && selected.length < 2) return toast('拼图至少需要选择 2 张照片')
    const start = activeItem.value?.selected ? activeItem.value : selected[0]
    openImmersive(start.id, value)
  }

  function setBatchCrop(on: boolean): void {
    batchCrop.value = on && edits.batchOffered()
  }

  // ── drawer ──
  let drawerTimer: ReturnType<typeof setTimeout> | null = null
  function toggleDrawer(): void {
    if (busy.value) return
    const opening = !drawerOpen.value
    const grid = gridEl.value
    if (grid) {
      const gutter = 16
      const w = drawerWidthFor(window.innerWidth) + gutter
      gridFixedWidth.value = grid.clientWidth + (opening ? -w : w)
    }
    drawerAnimating.value = true
    drawerOpen.value = opening
    if (drawerTimer) clearTimeout(drawerTimer)
    drawerTimer = setTimeout(() => {
      drawerTimer = null
      drawerAnimating.value = false
      gridFixedWidth.value = null
      if (isImmersive.value) refitHooks.forEach((f) => f())
    }, DRAWER_ANIMATION_MS)
  }

  // ── setters used by the drawer ──
  const setPreset = (value: string) =>
    edits.applyScopedSetting({
      label: '输出比例',
      key: 'crop',
      read: (i) => i.settings?.crop ?? 'original',
      write: (s, v) => (s.crop = v as any),
      value,
      batch: true,
    })
  const setFit = (value: string) =>
    edits.applyScopedSetting({ label: '画面适配', key: 'crop.mode', read: (i) => i.settings?.cropMode ?? 'pad', write: (s, v) => (s.cropMode = v as any), value })
  const setMosaicStrength = (value: unknown) =>
    edits.applyScopedSetting({
      label: '打码强度',
      key: 'mosaic.strength',
      read: (i) => i.settings?.mosaicStrength,
      write: (s, v) => (s.mosaicStrength = v as number),
      value: clampMosaicStrength(value),
    })
  const setBrushField = (field: 'color' | 'size' | 'opacity', value: string | number) =>
    edits.applyScopedSetting({
      label: { color: '画笔颜色', size: '画笔粗细', opacity: '画笔不透明度' }[field],
      key: `brush.${field}`,
      read: (i) => (i.settings?.brush as any)?.[field],
      write: (s, v) => ((s.brush as any)[field] = v),
      value,
    })

  // ── keys ──
  const layerOpen = () => tileMenu.open || pickerOpen.value || dialogOpenHooks.some((f) => f())
  const dialogOpenHooks: Array<() => boolean> = []
  const escapeHooks: Array<() => boolean> = []

  function onWorkshopKeydown(e: KeyboardEvent): void {
    const action = workshopKeyAction(e, {
      printing: Boolean((window as any).__moravelPrinting),
      layerOpen: layerOpen(),
      dialogOpen: pickerOpen.value || dialogOpenHooks.some((f) => f()),
      immersive: isImmersive.value,
      cropTool: tool.value === 'crop',
      hasItems: items.value.length > 0,
    })
    if (!action || (action.kind === 'tool' && action.tool === 'collage' && !ext.collage)) return
    switch (action.kind) {
      case 'escape-layer':
        // the picker handles Escape itself
        if (escapeHooks.some((f) => f())) break
        if (tileMenu.open) closeTileMenu()
        else if (pickerOpen.value) return
        break
      case 'undo':
        edits.undoLast()
        break
      case 'redo':
        edits.redoLast()
        break
      case 'exit-immersive':
        exitImmersive()
        break
      case 'tool':
        setActiveTool(action.tool, false)
        break
      case 'reset-crop':
        resetCropHooks.forEach((f) => f())
        break
      case 'step':
        stepWorkshopItem(action.delta)
        break
      case 'stash':
        edits.stashEdits()
        break
      case 'select-all':
        for (const i of items.value) i.selected = true
        break
    }
    e.preventDefault()
    e.stopPropagation()
  }
  const resetCropHooks: Array<() => void> = []

  // ── account boundary and life cycle ──
  function resetForAccountBoundary(): void {
    ext.scene?.cancel()
    for (const item of items.value) releaseItemUrls(item)
    items.value = []
    activeId.value = ''
    selection.resetAnchor()
    view.value = 'grid'
    scopeIds.value = []
    drawerOpen.value = false
    panels.edit = false
    panels.output = false
    batchCrop.value = false
    gridScroll = 0
    setBusy(false)
    handoverKey = ''
    undo.clearUndo()
    tool.value = null
    previews.dropSourceCache()
    runStageReset()
    pickerOpen.value = false
    closeTileMenu()
    closeDialogHooks.forEach((f) => f())
  }
  const closeDialogHooks: Array<() => void> = []

  function onWindowResize() {
    windowWidth.value = window.innerWidth
    closeTileMenu()
  }
  function onPointerDownOutside(e: PointerEvent) {
    if (!tileMenu.open) return
    const t = e.target as Element | null
    if (t && t.closest && t.closest('.ws-tile-menu')) return
    closeTileMenu()
  }
  const onPaste = (e: Event) => void onWorkshopPaste(e as ClipboardEvent)
  const onScroll = () => closeTileMenu()
  const onBlur = () => closeTileMenu()

  function bindListeners() {
    window.addEventListener('keydown', onWorkshopKeydown, true)
    document.addEventListener('paste', onPaste, true)
    window.addEventListener('pointerdown', onPointerDownOutside, true)
    window.addEventListener('scroll', onScroll, true)
    window.addEventListener('resize', onWindowResize)
    window.addEventListener('blur', onBlur)
    selection.bind()
  }
  function unbindListeners() {
    window.removeEventListener('keydown', onWorkshopKeydown, true)
    document.removeEventListener('paste', onPaste, true)
    window.removeEventListener('pointerdown', onPointerDownOutside, true)
    window.removeEventListener('scroll', onScroll, true)
    window.removeEventListener('resize', onWindowResize)
    window.removeEventListener('blur', onBlur)
    selection.unbind()
    selection.cancelMarquee()
  }

  function onMounted() {
    try {
      localStorage.removeItem('moravel-photo-workshop-output-v1')
    } catch {
      // storage unavailable
    }
    bindListeners()
    void ext.scene?.restore()
    void seedHandover()
  }
  function onActivated() {
    bindListeners()
    if (isImmersive.value) void nextTick(() => refitHooks.forEach((f) => f()))
  }
  function onDeactivated() {
    unbindListeners()
    leaveHooks.forEach((f) => f())
    ext.scene?.flush()
    handoverKey = ''
    resetProgressUnlessBusy()
    const stashed = items.value.filter((i) => i.stashed).length
    if (stashed > 0) toast(`已暂存 ${stashed} 张修改，尚未导出：回来点「导出图片」才会写入相册或本机`)
  }
  function onUnmounted() {
    unbindListeners()
    ext.scene?.cancel()
    previews.dispose()
    handoverKey = ''
    resetProgressUnlessBusy()
    undo.clearUndo()
    for (const item of items.value) releaseItemUrls(item)
    if (drawerTimer) clearTimeout(drawerTimer)
  }

  watch(
    () => props.seedPhotos,
    () => void seedHandover(),
  )

  return {
    // state
    items,
    activeId,
    scopeIds,
    gridScroll: () => gridScroll,
    setGridScroll: (top: number) => (gridScroll = top),
    setBusy,
    activeItem,
    view,
    isImmersive,
    busy,
    progress,
    drawerOpen,
    drawerAnimating,
    gridFixedWidth,
    panels,
    tool,
    batchCrop,
    tileMenu,
    pickerOpen,
    undoCount,
    windowWidth,
    selectedItems,
    sortedItems,
    workingSet,
    collageActive,
    editTarget,
    gridEl,
    scrollerEl,
    stageImage,
    selection,
    // parts
    edits,
    undo,
    previews,
    // verbs
    importIntoWorkshop,
    importPathsIntoWorkshop,
    importFromLibrary,
    onImportSelect,
    openLibraryPicker,
    onWorkshopPaste,
    onWorkshopTileClick,
    toggleSelectAllItems,
    openWorkshopTileMenu,
    closeTileMenu,
    removeItems,
    removeSelectedFromMenu,
    clearItems,
    clearNeedsConfirm,
    openImmersive,
    exitImmersive,
    selectItem,
    stepWorkshopItem,
    setActiveTool,
    chooseTool,
    setBatchCrop,
    toggleDrawer,
    setPreset,
    setFit,
    setMosaicStrength,
    setBrushField,
    onWorkshopKeydown,
    resetForAccountBoundary,
    hasNote,
    // hooks for the stage, texts and dialogs
    hooks: { redrawHooks, refitHooks, stageResetHooks, leaveHooks, selectHooks, resetCropHooks, dialogOpenHooks, escapeHooks, closeDialogHooks },
    // life cycle
    onMounted,
    onActivated,
    onDeactivated,
    onUnmounted,
  }
}

export type Workshop = ReturnType<typeof useWorkshop>
