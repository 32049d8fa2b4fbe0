import { freshDb } from '../store/testing/testDb'
import 'fake-indexeddb/auto'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { ref, shallowRef } from 'vue'
import type { AlbumRecord, AppDb, PhotoRecord } from '../store'
import type * as Shell from '../shell'
import type { IngestResult } from '../shell'

const files = new Map<string, string>()
const shell = vi.hoisted(() => ({
  openFiles: vi.fn(),
  openFolder: vi.fn(),
  readBytes: vi.fn(),
  readDir: vi.fn(),
  stat: vi.fn(),
}))
vi.mock('../shell', async () => ({
  ...shell,
  ...(await vi.importActual<typeof import('../shell/result')>('../shell/result')),
  readableName: (await vi.importActual<typeof import('../shell/path')>('../shell/path')).readableName,
}))
// every stand-in is named after a function of the shell (a renamed one fails the type check)
const onlyShellNames: [Exclude<keyof typeof shell, keyof typeof Shell>] extends [never] ? true : never = true
void onlyShellNames
const disk = { full: false }
const sha256Hex = async (bytes: Uint8Array) => {
  const d = await crypto.subtle.digest('SHA-256', bytes as Uint8Array<ArrayBuffer>)
  return Array.from(new Uint8Array(d), (b) => b.toString(16).padStart(2, '0')).join('')
}

/** The host's import engine as the page sees it: each file read (through the shell's stand-in), hashed, stored and drawn, in order. */
async function* hostIngest(paths: string[], exts: string[]): AsyncGenerator<IngestResult> {
  for (const [i, path] of paths.entries()) {
    let bytes: Uint8Array
    try {
      bytes = await shell.readBytes(path)
    } catch (e) {
      yield { ok: false, code: 'not_found', message: String((e as Error).message) }
      continue
    }
    const hash = await sha256Hex(bytes)
    const rel = `${hash.slice(0, 2)}/${hash}.${exts[i]}`
    const originalError = disk.full ? `原图写入失败（${rel}）：磁盘空间不足（No space left on device）` : ''
    const thumb = new TextEncoder().encode('t')
    yield { ok: true, hash, size: bytes.length, width: 4, height: 3, format: 'jpeg', thumb, originalPath: originalError ? '' : rel, originalError }
  }
}

const { useImportFlows } = await import('./useImportFlows')

let db: AppDb
let toasts: string[]
let flows: ReturnType<typeof useImportFlows>
const albums = shallowRef<AlbumRecord[]>([])
const activeView = ref('home')
const openAlbumId = ref<number | 'all'>('all')
const showHome = vi.fn()
const markFresh = vi.fn()
let reloadGate: Promise<void> | null = null

async function loadAlbums() {
  albums.value = await db.albums.where('userId').equals(1).toArray()
}

beforeEach(async () => {
  db = freshDb()
  toasts = []
  files.clear()
  activeView.value = 'home'
  openAlbumId.value = 'all'
  showHome.mockReset()
  markFresh.mockReset()
  reloadGate = null
  disk.full = false
  for (const fn of Object.values(shell)) fn.mockReset()
  shell.readBytes.mockImplementation(async (p: string) => {
    if (!files.has(p)) throw new Error('无法读取')
    return new TextEncoder().encode(files.get(p))
  })
  shell.openFiles.mockImplementation(async () => [...files.keys()])
  await db.albums.bulkAdd([
    { userId: 1, name: '旅行', desc: '', createdAt: 1 },
    { userId: 1, name: '家人', desc: '', createdAt: 2 },
  ] as AlbumRecord[])
  await loadAlbums()
  flows = useImportFlows({
    db,
    currentUserId: () => 1,
    activeView,
    openAlbumId,
    albumOverlayOpen: () => openAlbumId.value !== 'all',
    albums: () => albums.value,
    requireLogin: () => true,
    showToast: (m) => toasts.push(m),
    clearSelection: () => {},
    reloadAlbumPhotos: async () => {
      await reloadGate
    },
    loadAlbums,
    refreshLibrary: async () => [],
    showHome,
    openCreateAlbum: () => {},
    markFresh,
    yieldToPage: async () => {},
    engine: { ingest: hostIngest },
  })
})
afterEach(() => vi.restoreAllMocks())

async function importOnce(paths: Record<string, string>) {
  for (const [p, c] of Object.entries(paths)) files.set(p, c)
  flows.onHomeImportSelect('files')
  await vi.waitFor(() => expect(flows.home.classify.open).toBe(true))
  await flows.home.confirmClassify() // nothing ticked: skips
  files.clear()
}

const albumIdsOf = async (name: string) => (await db.photos.toArray()).find((p) => p.name === name)?.albumIds

describe('home import flow', () => {
  it('puts new photos into the ticked albums and opens the result dialog', async () => {
    files.set('/a.jpg', 'A').set('/b.png', 'B')
    await flows.home.importIntoLibraryThenClassify('files')
    expect(flows.home.classify).toMatchObject({ open: true, existingIds: [] })
    expect(flows.home.classify.newImages.map((r) => r.name)).toEqual(['a.jpg', 'b.png'])
    flows.home.toggleClassifyAlbum(albums.value[0].id)
    await flows.home.confirmClassify()
    expect(await albumIdsOf('a.jpg')).toEqual([albums.value[0].id])
    expect(flows.home.classify.open).toBe(false)
    expect(flows.home.summary).toMatchObject({ open: true, figures: { created: 2, linked: 0, already: 0, albumNames: ['旅行'] } })
  })

  it('offers photos that are all in the library already and reports those already in the album', async () => {
    await importOnce({ '/a.jpg': 'A' })
    const [travel] = albums.value
    await db.photos.toCollection().modify({ albumIds: [travel.id] })
    files.set('/again.jpg', 'A')
    await flows.home.importIntoLibraryThenClassify('files')
    expect(flows.home.classify.newImages).toEqual([])
    expect(flows.home.classify.existingIds).toHaveLength(1)
    flows.home.toggleClassifyAlbum(travel.id)
    await flows.home.confirmClassify()
    expect(flows.home.summary.figures).toMatchObject({ created: 0, linked: 0, already: 1 })
  })

  it.each([
    { name: 'unreadable files', paths: { '/x.jpg': null, '/y.jpg': null }, toast: '这 2 张照片都没能读取，请检查文件是否损坏或没有读取权限' },
    { name: 'no image files', paths: { '/x.txt': 'text' }, toast: '没有可导入的照片' },
  ])('toasts instead of classifying for $name', async ({ paths, toast }) => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    shell.openFiles.mockResolvedValue(Object.keys(paths))
    for (const [p, c] of Object.entries(paths)) if (c !== null) files.set(p, c)
    await flows.home.importIntoLibraryThenClassify('files')
    expect(flows.home.classify.open).toBe(false)
    expect(toasts).toEqual([toast])
  })

  it('skipping reports what was stored and leaves the photos without album', async () => {
    files.set('/a.jpg', 'A')
    await flows.home.importIntoLibraryThenClassify('files')
    flows.home.skipClassify()
    expect(toasts).toEqual(['已存入Moravel总库 1 张'])
    expect(await albumIdsOf('a.jpg')).toEqual([])
  })

  it('settles the view before the reload, so an album opened meanwhile stays open', async () => {
    files.set('/a.jpg', 'A')
    await flows.home.importIntoLibraryThenClassify('files')
    let release = () => {}
    reloadGate = new Promise((r) => (release = r))
    showHome.mockReset()
    flows.home.skipClassify()
    expect(showHome.mock.calls).toEqual([[false]])
    release()
    await vi.waitFor(() => expect(toasts).toContain('已存入Moravel总库 1 张'))
    await new Promise((r) => setTimeout(r, 0))
    expect(showHome.mock.calls).toEqual([[false]])
  })

  it('ticks an album created while the classify dialog is open', async () => {
    files.set('/a.jpg', 'A')
    await flows.home.importIntoLibraryThenClassify('files')
    flows.feature.onAlbumCreated?.(42)
    expect(flows.home.classify.ticked).toEqual([42])
  })

  it('closes its menu when the window enters another view', () => {
    const close = vi.fn()
    flows.bindHomeMenu({ close })
    flows.feature.onViewEntered?.('notes', 'home')
    expect(close).toHaveBeenCalledTimes(1)
  })
})

describe('an import onto a full disk', () => {
  // what failed and on which file is left out of the reason
  const reason = '磁盘空间不足（No space left on device）'
  const warning = `有 2 张原图没能存入（原因：${reason}），这些照片暂时只有缩略图，请先保留原文件`

  beforeEach(() => {
    disk.full = true
    vi.spyOn(console, 'error').mockImplementation(() => {})
  })

  it('is not shown as a success: the classify dialog, the skip toast and the result dialog say so first', async () => {
    files.set('/a.jpg', 'A').set('/b.png', 'B')
    await flows.home.importIntoLibraryThenClassify('files')
    expect(flows.home.classify).toMatchObject({ open: true, originalFailed: 2, originalReason: reason })
    expect(flows.home.noOriginalStored.value).toBe(true)
    // nothing is toasted under the dialog's backdrop
    expect(toasts).toEqual([])
    flows.home.toggleClassifyAlbum(albums.value[0].id)
    await flows.home.confirmClassify()
    expect(flows.home.summary.figures).toMatchObject({ created: 2, originalFailed: 2, originalReason: reason, noOriginalStored: true })

    files.clear()
    files.set('/c.jpg', 'C').set('/d.jpg', 'D')
    await flows.home.importIntoLibraryThenClassify('files')
    flows.home.skipClassify()
    expect(toasts).toEqual([`${warning}；2 张只存入了缩略图`])
  })

  it('an import into an open album says it in one toast, the originals first', async () => {
    openAlbumId.value = albums.value[0].id
    files.set('/a.jpg', 'A').set('/b.png', 'B').set('/same.jpg', 'A')
    await flows.album.importIntoOpenAlbum('files')
    expect(toasts).toEqual([
      // the batch duplicate tried to fill in the missing copy too
      `有 3 张原图没能写入原图副本，照片仍可正常查看；重新导入同一批即可补齐（原因：${reason}）；同一批里有 1 张照片内容重复，已只收一次`,
    ])
  })

  it('leads the notes-view toast with the originals', async () => {
    activeView.value = 'notes'
    files.set('/a.jpg', 'A').set('/b.png', 'B')
    const picked = flows.importFromNotes('files')
    await vi.waitFor(() => expect(flows.notes.choice.state.open).toBe(true))
    flows.notes.choice.confirm()
    await picked
    expect(toasts).toEqual([`${warning}；只导入了 2 张缩略图（只存Moravel总库）`])
  })
})

describe('album import flow', () => {
  it('prompts for library duplicates and adds them to the open album on request', async () => {
    await importOnce({ '/a.jpg': 'A' })
    const family = albums.value[1].id
    openAlbumId.value = family
    files.set('/copy.jpg', 'A').set('/new.jpg', 'N')
    await flows.album.importIntoOpenAlbum('files')
    expect(await albumIdsOf('new.jpg')).toEqual([family])
    expect(flows.duplicates.state).toMatchObject({ open: true, count: 1 })
    await flows.duplicates.addToOpenAlbum()
    expect(await albumIdsOf('a.jpg')).toEqual([family])
    expect(toasts.at(-1)).toBe('已为您把 1 张重复照片添加到当前相册')
    expect(markFresh.mock.calls).toEqual([[[expect.any(Number)]]])
    expect(showHome).toHaveBeenLastCalledWith(true)
  })

  it('adds library photos picked for the open album and counts those already inside', async () => {
    await importOnce({ '/a.jpg': 'A', '/b.jpg': 'B' })
    const travel = albums.value[0].id
    const [a, b] = (await db.photos.toArray()) as PhotoRecord[]
    await db.photos.update(a.id, { albumIds: [travel] })
    openAlbumId.value = travel
    await flows.album.addLibraryPhotosToOpenAlbum([a.id, b.id, String(b.id)])
    expect(toasts.at(-1)).toBe('已添加 1 张到「旅行」（1 张已在该相册中）')
  })
})

describe('notes-view import flow', () => {
  it('reads nothing when the album question is cancelled', async () => {
    activeView.value = 'notes'
    files.set('/a.jpg', 'A')
    const run = flows.importFromNotes('files')
    await vi.waitFor(() => expect(flows.notes.choice.state.open).toBe(true))
    expect(flows.notes.choice.state.count).toBe(1)
    flows.notes.choice.cancel()
    await run
    expect(shell.readBytes).not.toHaveBeenCalled()
    expect(toasts).toEqual([])
  })

  it('imports into the chosen albums and sums the run up in one toast', async () => {
    activeView.value = 'notes'
    files.set('/a.jpg', 'A')
    const run = flows.importFromNotes('files')
    await vi.waitFor(() => expect(flows.notes.choice.state.open).toBe(true))
    flows.notes.choice.toggle(albums.value[1].id)
    flows.notes.choice.confirm()
    await run
    expect(await albumIdsOf('a.jpg')).toEqual([albums.value[1].id])
    expect(toasts).toEqual(['已导入 1 张到「家人」'])
  })
})

describe('quitting during an import', () => {
  it('stops before the next photo, stores the finished ones in one bulk add, then lets the program quit', async () => {
    for (let i = 1; i <= 10; i += 1) files.set(`/p${i}.jpg`, `photo ${i}`)
    const bulkAdd = vi.spyOn(db.photos, 'bulkAdd')
    let quit: Promise<void> | null = null
    let storedAtQuit = -1
    shell.readBytes.mockImplementation(async (p: string) => {
      // the user confirms quitting while the fourth photo is being read
      if (p === '/p4.jpg' && !quit) {
        quit = flows.finishBeforeQuit().then(async () => {
          storedAtQuit = await db.photos.count()
        })
      }
      return new TextEncoder().encode(files.get(p))
    })
    const result = await flows.run.importPaths([...files.keys()])
    await quit
    expect(result.newImages.map((r) => r.name)).toEqual(['p1.jpg', 'p2.jpg', 'p3.jpg', 'p4.jpg'])
    expect(bulkAdd).toHaveBeenCalledTimes(1)
    expect(storedAtQuit).toBe(4)
    expect(flows.importBusy.value).toBe(false)
    // once quitting, no new run starts
    expect((await flows.run.importPaths(['/p5.jpg'])).newImages).toEqual([])
  })

  it('lets the program quit at once when no import runs', async () => {
    await expect(flows.finishBeforeQuit()).resolves.toBeUndefined()
  })
})
