// How pictures come into the workshop: files and folders, the library picker,
// the clipboard and the hand-over from the photo menus. The host reads, hashes
// and scales them.
import { nextTick, ref } from 'vue'
import { MAX_IMPORT_FILES, baseNameOf, imageMimeFromPath, scanImageFolders } from '../import-export'
import { originalMimeOf, type PhotoRecord } from '../store'
import { byteUrl, openFiles, openFolder, readBytes, readClipboardImage } from '../shell'
import { importSummaryText, pastedFileName, PROGRESS_STAGES, type ImportCounts } from './frameLogic'
import { intakeInOrder, isReadFailure, photoReadSource } from './intake'
import { itemIdentity, workshopIdentity } from './identity'
import type { IntakeItem } from '../shell'
import type { WorkshopItem, WorkshopNote, WorkshopProgress } from './model'
import type { WorkshopItemOrigin, WorkshopItems } from './useWorkshopItems'

export interface WorkshopSource extends WorkshopItemOrigin {
  /** The bytes, or a reader that fetches them when the source's turn comes. */
  bytes?: Uint8Array
  load?: () => Promise<Uint8Array>
  mime: string
  /** Where the host reads the picture, when that is not `path` (a library original). */
  readPath?: string | null
  /** Bytes to use when the file cannot be read (a library photo's thumbnail). */
  fallback?: () => Promise<Uint8Array | null>
  hash?: string
  /** The SHA-256 the file had when the host last made its copies. */
  known?: string
}

const IMPORT_FILE_FILTER = { name: '图片', extensions: ['png', 'jpg', 'jpeg', 'webp', 'gif', 'bmp'] }

interface IntakeSeed {
  photos: ReadonlyArray<PhotoRecord>
  view: string
  focusId: number | null
}

interface WorkshopIntakeDeps {
  list: WorkshopItems
  libraryPhotos: () => ReadonlyArray<PhotoRecord>
  loggedIn: () => boolean
  busy: () => boolean
  /** True (after a toast) while a batch runs. */
  busyGuard: () => boolean
  setBusy: (on: boolean, p?: Partial<WorkshopProgress>) => void
  progress: WorkshopProgress
  toast: (text: string) => void
  requestLogin: () => void
  requestLibraryRefresh: () => void
  /** Items came in: the drawer opens on them and the scene is saved. */
  added: () => void
  /** The hand-over asks for the immersive view of these items. */
  openImmersive: (id: string, ids: string[]) => void
  /** The drawer is shown with its edit panel. */
  showDrawer: () => void
  /** The scene restore still running, which a hand-over waits for. */
  restoring: () => Promise<void> | null
  readClipboardImage?: () => Promise<Uint8Array | null>
}

/** A library photo as a source: where its picture is read, its albums and its note. */
export async function sourceOfPhoto(p: PhotoRecord, fallbackName = ''): Promise<WorkshopSource | null> {
  const read = await photoReadSource(p)
  if (!read) return null
  const text = (v: unknown) => (typeof v === 'string' ? v : '')
  const note: WorkshopNote = { date: text(p.date), location: text(p.location), people: text(p.people), event: text(p.event) }
  return {
    name: text(p.name) || fallbackName || `photo_${p.id}.jpg`,
    ...read,
    mime: originalMimeOf(p),
    hash: text(p.hash),
    sourcePhotoId: p.id,
    sourceAlbumIds: Array.isArray(p.albumIds) ? p.albumIds : [],
    note,
  }
}

/** The host's copies of a picture and what it found in the file. */
type HostPicture = Pick<Extract<IntakeItem, { ok: true }>, 'hash' | 'size' | 'width' | 'height' | 'tile' | 'stage'>

/** The picture's own fields of an item taken in through the host (`bytes` when it was taken in from them). */
export function pictureOfAnswer(src: WorkshopSource, readPath: string, result: HostPicture, bytes: Uint8Array | null) {
  const mime = src.mime || imageMimeFromPath(src.name)
  const blob = bytes ? new Blob([bytes as Uint8Array<ArrayBuffer>], { type: mime }) : null
  return {
    url: blob ? URL.createObjectURL(blob) : byteUrl(readPath),
    blob,
    displayUrl: result.stage,
    thumbUrl: result.tile,
    size: result.size,
    width: result.width,
    height: result.height,
    mime,
    rawHash: src.hash || result.hash,
    sourceHash: result.hash,
  }
}

export function useWorkshopIntake(deps: WorkshopIntakeDeps) {
  const { list, progress, toast } = deps
  const pickerOpen = ref(false)
  /** True while an intake appends items (nothing else changes the list then). */
  const taking = ref(false)
  let handoverKey = ''

  function libraryHashes(): Set<string> {
    const set = new Set<string>()
    for (const p of deps.libraryPhotos()) if (typeof p?.hash === 'string' && p.hash) set.add(p.hash)
    return set
  }

  /**
   * The host reads, hashes and scales every picture (bytes the page holds,
   * such as a pasted one, are handed to it); items keep where the source is and the host's small copies, and
   * appear in order while the rest is still being made.
   */
  async function intakeThroughHost(sources: WorkshopSource[], counts: ImportCounts, added: WorkshopItem[]): Promise<void> {
    const known = new Set(list.items.value.map(itemIdentity).filter((k): k is string => k !== null))
    const library = libraryHashes()
    const intakeSources = sources.map((src) => ({ ...src, readPath: src.readPath ?? src.path ?? null }))
    await intakeInOrder(intakeSources, (index, { result, bytes }) => {
      progress.current += 1
      const src = sources[index]
      if (!result.ok) {
        if (isReadFailure(result)) console.warn('[PhotoWorkshop] 读取图片失败', src.path ?? src.name, result.message)
        else {
          console.warn('[PhotoWorkshop] 解析图片失败', src.name, result.message)
          counts.unreadable += 1
        }
        return
      }
      const hash = src.hash || result.hash
      const identity = workshopIdentity({ hash, photoId: src.sourcePhotoId, path: src.path })
      if (identity !== null && known.has(identity)) {
        counts.listDuplicates += 1
        return
      }
      if (identity !== null) known.add(identity)
      if (hash && library.has(hash)) counts.inLibrary += 1
      const readPath = bytes ? '' : (intakeSources[index].readPath ?? '')
      added.push(list.append(src, pictureOfAnswer(src, readPath, result, bytes)))
      counts.added += 1
    })
  }

  async function importIntoWorkshop(sources: WorkshopSource[]): Promise<WorkshopItem[]> {
    if (sources.length === 0) {
      toast('没有读取到可处理的图片，请检查文件是否完整')
      return []
    }
    const lazy = sources.some((s) => !s.bytes)
    deps.setBusy(true, { current: 0, total: sources.length, stage: lazy ? PROGRESS_STAGES.read : PROGRESS_STAGES.dedupe })
    const counts: ImportCounts = { added: 0, listDuplicates: 0, unreadable: 0, inLibrary: 0 }
    const added: WorkshopItem[] = []
    taking.value = true
    try {
      await intakeThroughHost(sources, counts, added)
    } finally {
      taking.value = false
      deps.setBusy(false)
    }
    if (added.length > 0) deps.added()
    const text = importSummaryText(counts)
    if (text) toast(text)
    return added
  }

  async function importPathsIntoWorkshop(paths: readonly string[]): Promise<void> {
    if (deps.busyGuard()) return
    const given = paths.filter((p) => typeof p === 'string' && p !== '')
    if (given.length === 0) {
      toast('没有找到支持的图片文件')
      return
    }
    deps.setBusy(true, { stage: PROGRESS_STAGES.scan })
    let files: string[] = []
    try {
      const scan = await scanImageFolders(given, { maxFiles: MAX_IMPORT_FILES + 1 })
      files = scan.paths
      if (files.length === 0) {
        deps.setBusy(false)
        toast(
          scan.unreadableFolders > 0 && scan.emptyFolders === 0
            ? '读取文件夹失败：可能是权限不足或文件夹不可访问'
            : '没有找到支持的图片文件',
        )
        return
      }
    } catch (e) {
      console.error('[PhotoWorkshop] 扫描文件夹失败', e)
      deps.setBusy(false)
      toast('读取文件夹失败，请重试')
      return
    }
    if (files.length > MAX_IMPORT_FILES) {
      files = files.slice(0, MAX_IMPORT_FILES)
      toast(`图片数量超过单次上限（${MAX_IMPORT_FILES} 张），本次只处理前 ${MAX_IMPORT_FILES} 张`)
    }
    deps.setBusy(false)
    const sources: WorkshopSource[] = files.map((path) => ({
      path,
      name: baseNameOf(path),
      mime: imageMimeFromPath(path),
      load: () => readBytes(path),
    }))
    await importIntoWorkshop(sources)
  }

  async function sourcesFromPhotos(photos: ReadonlyArray<PhotoRecord>): Promise<WorkshopSource[]> {
    const out: WorkshopSource[] = []
    for (const p of photos) {
      const src = await sourceOfPhoto(p)
      if (src) out.push(src)
    }
    return out
  }

  async function importFromLibrary(ids: ReadonlyArray<string | number>): Promise<void> {
    if (deps.busyGuard()) return
    const wanted = new Set(ids.map(String))
    const photos = deps.libraryPhotos().filter((p) => wanted.has(String(p.id)))
    const sources = await sourcesFromPhotos(photos)
    if (sources.length === 0) {
      toast('选中的照片没有可读取的本地数据')
      return
    }
    await importIntoWorkshop(sources)
  }

  async function pickFiles(): Promise<void> {
    if (deps.busyGuard()) return
    try {
      const paths = await openFiles({ multiple: true, filters: [IMPORT_FILE_FILTER] })
      if (paths && paths.length) await importPathsIntoWorkshop(paths)
    } catch (e) {
      console.error(e)
      toast('选择图片失败，请重试')
    }
  }

  async function pickFolder(): Promise<void> {
    if (deps.busyGuard()) return
    try {
      const path = await openFolder({ title: '选择包含图片的文件夹' })
      if (path) await importPathsIntoWorkshop([path])
    } catch (e) {
      console.error(e)
      toast('选择文件夹失败，请重试')
    }
  }

  function openLibraryPicker(): void {
    if (deps.busyGuard()) return
    if (!deps.loggedIn()) return deps.requestLogin()
    pickerOpen.value = true
    deps.requestLibraryRefresh()
  }

  function onImportSelect(key: string): void {
    if (key === 'files') void pickFiles()
    else if (key === 'folder') void pickFolder()
    else if (key === 'library') openLibraryPicker()
  }

  // ── paste ──
  async function onWorkshopPaste(e: ClipboardEvent): Promise<void> {
    if (deps.busy()) return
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
      deps.setBusy(true, { current: 0, total: 1, stage: PROGRESS_STAGES.paste })
      let bytes: Uint8Array | null = null
      try {
        bytes = await (deps.readClipboardImage ?? readClipboardImage)()
      } catch (err) {
        console.warn('[PhotoWorkshop] 读取粘贴图片失败', err)
      }
      deps.setBusy(false)
      if (bytes && bytes.length > 0) {
        await importIntoWorkshop([{ name: pastedFileName(Date.now()), bytes, mime: 'image/png' }])
      }
      return
    }
    e.preventDefault()
    deps.setBusy(true, { current: 0, total: files.length, stage: PROGRESS_STAGES.paste })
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
    deps.setBusy(false)
    await importIntoWorkshop(sources)
  }

  // ── hand-over from the main window ──
  async function seedHandover(seed: IntakeSeed): Promise<void> {
    const photos = seed.photos
    if (!photos || photos.length === 0) return
    const key = photos.map((p) => String(p.id)).join('|')
    if (key === handoverKey) return
    await deps.restoring()
    if (deps.busy()) {
      toast('正在处理上一批图片，请稍后再从相册导入')
      return
    }
    const sources = await sourcesFromPhotos(photos)
    if (sources.length === 0) return
    handoverKey = key
    const added = await importIntoWorkshop(sources)
    const items = list.items.value
    const found: WorkshopItem[] = []
    for (const src of sources) {
      const item = items.find((i) => i.sourcePhotoId != null && i.sourcePhotoId === src.sourcePhotoId) ?? items.find((i) => src.hash && i.rawHash === src.hash)
      if (item && !found.includes(item)) found.push(item)
    }
    if (seed.view === 'immersive' && found.length > 0) {
      const focus = (seed.focusId != null && found.find((i) => i.sourcePhotoId === seed.focusId)) || found[0]
      await nextTick()
      deps.openImmersive(
        focus.id,
        found.map((i) => i.id),
      )
    } else {
      const first = sources.find((s) => s.sourcePhotoId != null)
      const item = first && found.find((i) => i.sourcePhotoId === first.sourcePhotoId)
      if (item) list.activeId.value = item.id
    }
    deps.showDrawer()
    // when every photo was already in the list, the intake's own message stays
    if (added.length > 0) toast(`已载入 ${sources.length} 张图片到图像处理`)
  }

  return {
    pickerOpen,
    taking,
    importIntoWorkshop,
    importPathsIntoWorkshop,
    importFromLibrary,
    openLibraryPicker,
    onImportSelect,
    onWorkshopPaste,
    seedHandover,
    /** The next hand-over of the same photos is taken again. */
    forgetHandover: () => void (handoverKey = ''),
  }
}

