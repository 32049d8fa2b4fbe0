import 'fake-indexeddb/auto'
import Dexie, { type EntityTable } from 'dexie'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { reactive, ref, watch } from 'vue'
import type { ImportPipelineDeps } from './importPipeline'
import type { IngestResult } from '../shell'
import { addPhotoRecords, openThumbDb, sha256Hex, type ThumbDb } from '../store'
import type { AppDb, PhotoRecord } from '../store'
import type { ImportOptions, LibraryDuplicate } from './importResult'
import { useImportFlows, type NotesBatchAccess } from './useImportFlows'

vi.mock('../shell', async () => {
  const { readableName } = await vi.importActual<typeof import('../shell/path')>('../shell/path')
  const unexpected = async () => {
    throw new Error('unexpected host call')
  }
  return {
    ...(await vi.importActual<typeof import('../shell/result')>('../shell/result')),
    openFiles: unexpected,
    openFolder: unexpected,
    readBytes: unexpected,
    readDir: unexpected,
    stat: unexpected,
    readableName,
  }
})

const bytesOf = (text: string) => new TextEncoder().encode(text)

interface Harness {
  db: Dexie & { photos: EntityTable<PhotoRecord, 'id'> }
  thumbs: ThumbDb
  /** the engine parts of the run */
  deps: ImportPipelineDeps
  /** what the screen around the run offers */
  screen: {
    userId: number | null
    clearSelection: () => void
    reloadOpenAlbum: (albumId: number | string) => Promise<void>
    loadAlbums: () => Promise<void>
    refreshLibrary: (options: { force?: boolean }) => Promise<unknown>
    notes: NotesBatchAccess
  }
  originals: Map<string, Uint8Array>
  toasts: string[]
  prompts: LibraryDuplicate[][]
  busy: boolean[]
  progress: Array<[number, number]>
  notes: PhotoRecord[]
  view: string
  openAlbum: number | 'all'
}

let dbCount = 0
let harness: Harness

interface Setup {
  files?: Record<string, string | Error>
  /** Original writes fail for the first N calls. */
  failOriginalWrites?: number
  openAlbum?: number | 'all'
  view?: string
  notes?: PhotoRecord[]
  /** The host refuses the whole run (for example a library folder that is not the bound one). */
  hostRefuses?: string
}

function makeHarness(setup: Setup): Harness {
  const db = new Dexie(`import-test-${++dbCount}`) as Harness['db']
  db.version(1).stores({ photos: '++id, userId, albumId, hash' })
  const thumbs = openThumbDb(`import-test-thumbs-${dbCount}`)
  const originals = new Map<string, Uint8Array>()
  const h: Partial<Harness> = { db, thumbs, originals, toasts: [], prompts: [], busy: [], progress: [], notes: setup.notes ?? [] }
  let originalFailuresLeft = setup.failOriginalWrites ?? 0
  const files = setup.files ?? {}
  const deps: ImportPipelineDeps = {
    photos: db.photos as unknown as ImportPipelineDeps['photos'],
    addPhotos: (records) => addPhotoRecords(records, { db: db as unknown as AppDb, thumbs }),
    extFromFileName: (name) => {
      const ext = name.slice(name.lastIndexOf('.') + 1).toLowerCase()
      return ext === 'jpeg' ? 'jpg' : ext
    },
    yieldToPage: async () => {},
    // The host's engine reads, hashes, stores and draws the files; the page touches no bytes.
    ingest: async function* (paths, exts): AsyncGenerator<IngestResult> {
      if (setup.hostRefuses) throw new Error(setup.hostRefuses)
      for (const [i, path] of paths.entries()) {
        const content = files[path]
        if (content === undefined) yield { ok: false, code: 'failed', message: `读取文件失败（${path}）：No such file or directory` }
        else if (content instanceof Error) yield { ok: false, code: 'failed', message: content.message }
        else if (content === '') yield { ok: false, code: 'failed', message: '图片解码失败' }
        else {
          const bytes = bytesOf(content)
          const hash = await sha256Hex(bytes)
          const rel = `${hash.slice(0, 2)}/${hash}.${exts[i]}`
          let originalError = ''
          if (originalFailuresLeft > 0) {
            originalFailuresLeft -= 1
            originalError = `原图写入失败（${rel}）：磁盘已满 #${originalFailuresLeft}`
          } else originals.set(rel, bytes)
          const thumb = bytesOf('thumb')
          yield { ok: true, hash, size: bytes.length, width: 4, height: 3, format: 'jpeg', thumb, originalPath: originalError ? '' : rel, originalError }
        }
      }
    },
  }
  h.screen = {
    userId: 1,
    clearSelection: vi.fn(),
    reloadOpenAlbum: vi.fn(async () => {}),
    loadAlbums: vi.fn(async () => {}),
    refreshLibrary: vi.fn(async () => []),
    notes: {
      get: () => h.notes!,
      set: (list) => (h.notes = list),
      persist: vi.fn(),
    },
  }
  h.view = setup.view ?? 'home'
  h.openAlbum = setup.openAlbum ?? 'all'
  h.deps = deps
  return h as Harness
}

/** The import flows around the harness: busy flag, progress and duplicate prompts are recorded as they change. */
function createImporter(h: Harness) {
  const flows = useImportFlows({
    db: h.db as unknown as AppDb,
    engine: h.deps,
    currentUserId: () => h.screen.userId,
    activeView: ref(h.view),
    openAlbumId: ref(h.openAlbum),
    albumOverlayOpen: () => false,
    albums: () => [],
    requireLogin: () => true,
    showToast: (m) => h.toasts.push(m),
    clearSelection: () => h.screen.clearSelection(),
    reloadAlbumPhotos: (id) => h.screen.reloadOpenAlbum(id),
    loadAlbums: () => h.screen.loadAlbums(),
    refreshLibrary: (o) => h.screen.refreshLibrary(o ?? {}),
    showHome: () => {},
    openCreateAlbum: () => {},
    notes: h.screen.notes,
    yieldToPage: async () => {},
  })
  watch(flows.importBusy, (b) => h.busy.push(b), { flush: 'sync' })
  const progress = reactive(flows.run.progress)
  watch(() => [progress.current, progress.total] as [number, number], (p) => h.progress.push(p), { flush: 'sync' })
  watch(
    () => flows.duplicates.state.open,
    (open) => open && h.prompts.push([...flows.duplicates.state.pending]),
    { flush: 'sync' },
  )
  return flows.run
}

async function stored(h: Harness, content: string, fields: Partial<PhotoRecord> = {}): Promise<number> {
  const hash = await sha256Hex(bytesOf(content))
  return h.db.photos.add({
    userId: 1,
    name: 'old.jpg',
    rawSize: content.length,
    format: 'JPG',
    thumb: new Blob(['t'], { type: 'image/jpeg' }),
    hash,
    original_path: `${hash.slice(0, 2)}/${hash}.jpg`,
    thumbVersion: 3,
    thumbMaxEdge: 400,
    thumbMime: 'image/jpeg',
    date: '',
    location: '',
    people: '',
    event: '',
    albumIds: [],
    isProcessed: false,
    ...fields,
  })
}

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(async () => {
  vi.restoreAllMocks()
  await harness?.db.delete()
})

interface Case {
  name: string
  setup: Setup
  existing?: Array<{ content: string; fields?: Partial<PhotoRecord> }>
  paths: string[]
  options?: ImportOptions
  expected: { newNames: string[]; duplicates: number; failed: number; linked: number; originalFailed: number; batchDuplicates: number }
  check?: (h: Harness, result: Awaited<ReturnType<ReturnType<typeof createImporter>['importPaths']>>, existingIds: number[]) => Promise<void> | void
}

const cases: Case[] = [
  {
    name: 'new files become records with their ids, originals and no album while "all" is open',
    setup: { files: { '/p/a.Jpeg': 'AAA', '/q/b.png': 'BBBB' } },
    paths: ['/p/a.Jpeg', '/q/b.png'],
    expected: { newNames: ['a.Jpeg', 'b.png'], duplicates: 0, failed: 0, linked: 0, originalFailed: 0, batchDuplicates: 0 },
    check: async (h, result) => {
      const [a, b] = result.newImages
      const hashA = await sha256Hex(bytesOf('AAA'))
      expect(a).toMatchObject({ format: 'JPEG', rawSize: 3, hash: hashA, original_path: `${hashA.slice(0, 2)}/${hashA}.jpg` })
      expect(a).toMatchObject({ thumbVersion: 3, thumbMaxEdge: 400, thumbMime: 'image/jpeg', albumIds: [], isProcessed: false })
      expect(b.format).toBe('PNG')
      const rows = await h.db.photos.toArray()
      expect(rows.map((r) => r.id)).toEqual([a.id, b.id])
      // the thumbnails are stored apart from the records, under their ids
      expect(rows.map((r) => 'thumb' in r)).toEqual([false, false])
      expect(await Promise.all((await h.thumbs.thumbs.bulkGet([a.id!, b.id!])).map((t) => t?.blob.text()))).toEqual(['thumb', 'thumb'])
      expect(h.busy).toEqual([true, false])
      expect(h.progress.at(-1)).toEqual([2, 2])
      expect(h.toasts).toEqual([])
    },
  },
  {
    name: 'the same content twice in one batch is stored once',
    setup: { files: { '/a.jpg': 'same', '/copy/a.jpg': 'same' } },
    paths: ['/a.jpg', '/copy/a.jpg'],
    expected: { newNames: ['a.jpg'], duplicates: 0, failed: 0, linked: 0, originalFailed: 0, batchDuplicates: 1 },
    check: (h) => expect(h.toasts).toEqual(['同一批里有 1 张照片内容重复，已只收一次']),
  },
  {
    name: 'a later copy in the batch stores the original the first copy failed to write',
    setup: { files: { '/a.jpg': 'same', '/b.jpg': 'same' }, failOriginalWrites: 1 },
    paths: ['/a.jpg', '/b.jpg'],
    expected: { newNames: ['a.jpg'], duplicates: 0, failed: 0, linked: 0, originalFailed: 1, batchDuplicates: 1 },
    check: async (h, result) => {
      expect(result.newImages[0].original_path).not.toBe('')
      expect((await h.db.photos.get(result.newImages[0].id!))?.original_path).toBe(result.newImages[0].original_path)
    },
  },
  {
    name: 'the same undecodable content twice fails twice, as when files are read one at a time',
    setup: { files: { '/e1.jpg': '', '/e2.jpg': '', '/ok.jpg': 'ok' } },
    paths: ['/e1.jpg', '/e2.jpg', '/ok.jpg'],
    expected: { newNames: ['ok.jpg'], duplicates: 0, failed: 2, linked: 0, originalFailed: 0, batchDuplicates: 0 },
  },
  {
    name: 'records keep the order of the paths, and a later copy is a batch duplicate',
    setup: { files: { '/slow.jpg': 'S', '/fast.jpg': 'F', '/slow-copy.jpg': 'S' } },
    paths: ['/slow.jpg', '/fast.jpg', '/slow-copy.jpg'],
    expected: { newNames: ['slow.jpg', 'fast.jpg'], duplicates: 0, failed: 0, linked: 0, originalFailed: 0, batchDuplicates: 1 },
    check: (_h, result) => expect(result.newImages.map((r) => r.thumb?.type)).toEqual(['image/jpeg', 'image/jpeg']),
  },
  {
    name: 'content already in the library is reported and prompted once, not added',
    setup: { files: { '/x.jpg': 'old', '/y.jpg': 'old' } },
    existing: [{ content: 'old' }],
    paths: ['/x.jpg', '/y.jpg'],
    expected: { newNames: [], duplicates: 1, failed: 0, linked: 0, originalFailed: 0, batchDuplicates: 0 },
    check: (h, result, [id]) => {
      expect(result.duplicates).toEqual([id])
      expect(h.prompts).toHaveLength(1)
      expect(h.prompts[0].map((d) => d.id)).toEqual([id])
    },
  },
  {
    name: 'a deferred prompt leaves library duplicates to the caller',
    setup: { files: { '/x.jpg': 'old' } },
    existing: [{ content: 'old' }],
    paths: ['/x.jpg'],
    options: { deferDuplicatePrompt: true },
    expected: { newNames: [], duplicates: 1, failed: 0, linked: 0, originalFailed: 0, batchDuplicates: 0 },
    check: (h) => expect(h.prompts).toEqual([]),
  },
  {
    name: 'a library photo without its original copy gets it back from the import',
    setup: { files: { '/x.jpg': 'old' } },
    existing: [{ content: 'old', fields: { original_path: '' } }],
    paths: ['/x.jpg'],
    expected: { newNames: [], duplicates: 1, failed: 0, linked: 0, originalFailed: 0, batchDuplicates: 0 },
    check: async (h, _result, [id]) => {
      const path = (await h.db.photos.get(id))?.original_path
      expect(path).toMatch(/^[0-9a-f]{2}\/[0-9a-f]{64}\.jpg$/)
      expect(h.originals.has(path!)).toBe(true)
    },
  },
  {
    name: 'unreadable and empty image files fail; other files are skipped without a count',
    setup: { files: { '/bad.jpg': new Error('权限不足'), '/empty.gif': '', '/notes.txt': 'text', '/ok.webp': 'W' } },
    paths: ['/bad.jpg', '/notes.txt', '/empty.gif', '/ok.webp'],
    expected: { newNames: ['ok.webp'], duplicates: 0, failed: 2, linked: 0, originalFailed: 0, batchDuplicates: 0 },
    check: (h) => {
      expect(h.progress.map(([c]) => c)).toEqual([0, 1, 2, 3, 4])
      expect(h.originals.size).toBe(1)
    },
  },
  {
    name: 'failed original copies still add the photos and report the first reason once',
    setup: { files: { '/1.jpg': '1', '/2.jpg': '2', '/3.jpg': '3' }, failOriginalWrites: 3 },
    paths: ['/1.jpg', '/2.jpg', '/3.jpg'],
    expected: { newNames: ['1.jpg', '2.jpg', '3.jpg'], duplicates: 0, failed: 0, linked: 0, originalFailed: 3, batchDuplicates: 0 },
    check: (h, result) => {
      expect(result.newImages.map((r) => [r.original_path, r.thumbMaxEdge])).toEqual([['', 400], ['', 400], ['', 400]])
      expect(h.toasts).toHaveLength(1)
      expect(h.toasts[0]).toMatch(/^有 3 张原图没能写入原图副本，照片仍可正常查看；重新导入同一批即可补齐（原因：磁盘已满 #2）$/)
    },
  },
  {
    name: 'an explicit empty album list neither merges nor prompts duplicates',
    setup: { files: { '/x.jpg': 'old', '/n.jpg': 'new' }, openAlbum: 7 },
    existing: [{ content: 'old', fields: { albumIds: [2] } }],
    paths: ['/x.jpg', '/n.jpg'],
    options: { albumIds: [] },
    expected: { newNames: ['n.jpg'], duplicates: 1, failed: 0, linked: 0, originalFailed: 0, batchDuplicates: 0 },
    check: async (h, result, [id]) => {
      expect(result.newImages[0].albumIds).toEqual([])
      expect(h.prompts).toEqual([])
      expect((await h.db.photos.get(id))?.albumIds).toEqual([2])
    },
  },
  {
    name: 'explicit albums go to new photos and are merged into duplicates that lack them',
    setup: { files: { '/x.jpg': 'old', '/y.jpg': 'inside', '/n.jpg': 'new' } },
    existing: [{ content: 'old', fields: { albumIds: [5] } }, { content: 'inside', fields: { albumIds: [3, 5] } }],
    paths: ['/x.jpg', '/y.jpg', '/n.jpg'],
    options: { albumIds: [3, '3', 5, 'x', null] },
    expected: { newNames: ['n.jpg'], duplicates: 2, failed: 0, linked: 1, originalFailed: 0, batchDuplicates: 0 },
    check: async (h, result, [oldId, insideId]) => {
      expect(result.newImages[0].albumIds).toEqual([3, 5])
      expect((await h.db.photos.get(oldId))?.albumIds).toEqual([5, 3])
      expect((await h.db.photos.get(insideId))?.albumIds).toEqual([3, 5])
      expect(h.prompts).toEqual([])
    },
  },
  {
    name: 'new photos get the open album when no albums were chosen',
    setup: { files: { '/n.jpg': 'new' }, openAlbum: 7 },
    paths: ['/n.jpg'],
    expected: { newNames: ['n.jpg'], duplicates: 0, failed: 0, linked: 0, originalFailed: 0, batchDuplicates: 0 },
    check: (_h, result) => expect(result.newImages[0].albumIds).toEqual([7]),
  },
  {
    name: 'an import started in the notes view appends the new photos to the notes batch',
    setup: {
      files: { '/n1.jpg': 'n1', '/n2.jpg': 'n2' },
      view: 'notes',
      notes: [{ id: 99, name: 'kept' } as unknown as PhotoRecord],
    },
    paths: ['/n1.jpg', '/n2.jpg'],
    expected: { newNames: ['n1.jpg', 'n2.jpg'], duplicates: 0, failed: 0, linked: 0, originalFailed: 0, batchDuplicates: 0 },
    check: (h) => {
      expect(h.notes.map((r) => r.name)).toEqual(['kept', 'n1.jpg', 'n2.jpg'])
      expect(h.screen.notes.persist).toHaveBeenCalled()
    },
  },
]

describe('importPaths', () => {
  it.each(cases)('$name', async ({ setup, existing = [], paths, options, expected, check }) => {
    harness = makeHarness(setup)
    const existingIds: number[] = []
    for (const e of existing) existingIds.push(await stored(harness, e.content, e.fields))
    const pipeline = createImporter(harness)
    const result = await pipeline.importPaths(paths, options)
    expect({
      newNames: result.newImages.map((r) => r.name),
      duplicates: result.duplicates.length,
      failed: result.failed,
      linked: result.linked,
      originalFailed: result.originalFailed,
      batchDuplicates: result.batchDuplicates,
    }).toEqual(expected)
    for (const record of result.newImages) expect(typeof record.id).toBe('number')
    await check?.(harness, result, existingIds)
  })

  it('clears the busy flag when the bulk add fails and passes the error on', async () => {
    harness = makeHarness({ files: { '/n.jpg': 'new' } })
    harness.deps.addPhotos = async () => {
      throw new Error('数据库已满')
    }
    const pipeline = createImporter(harness)
    await expect(pipeline.importPaths(['/n.jpg'])).rejects.toThrow('数据库已满')
    expect(harness.busy).toEqual([true, false])
  })

  it('finds the new ids by hash when the bulk add returns no key list', async () => {
    harness = makeHarness({ files: { '/a.jpg': 'A', '/b.jpg': 'B' } })
    const realBulkAdd = harness.db.photos.bulkAdd.bind(harness.db.photos)
    harness.deps.addPhotos = async (records) => {
      await realBulkAdd(records.map((r) => ({ ...r })))
      return undefined
    }
    const result = await createImporter(harness).importPaths(['/a.jpg', '/b.jpg'])
    const rows = await harness.db.photos.toArray()
    expect(result.newImages.map((r) => r.id)).toEqual(rows.map((r) => r.id))
  })

  it('counts every picture as failed when the host refuses the run, and clears the busy flag', async () => {
    harness = makeHarness({ files: { '/a.jpg': 'A', '/b.png': 'B' }, hostRefuses: '不是当前绑定的图库目录' })
    const result = await createImporter(harness).importPaths(['/a.jpg', '/notes.txt', '/b.png'])
    expect([result.newImages.length, result.failed]).toEqual([0, 2])
    expect(harness.progress.at(-1)).toEqual([3, 3])
    expect(harness.busy).toEqual([true, false])
  })

  it('records the thumbnail the host made, as a JPEG, and the size it read', async () => {
    harness = makeHarness({ files: { '/a.png': 'PNG!' } })
    const [record] = (await createImporter(harness).importPaths(['/a.png'])).newImages
    expect(record).toMatchObject({ rawSize: 4, format: 'PNG', thumbMime: 'image/jpeg' })
    expect(await record.thumb?.text()).toBe('thumb')
    expect(record.original_path).toMatch(/^[0-9a-f]{2}\/[0-9a-f]{64}\.png$/)
  })

  it('returns an empty result without a signed-in user or paths', async () => {
    harness = makeHarness({})
    harness.screen.userId = null
    const pipeline = createImporter(harness)
    expect((await pipeline.importPaths(['/a.jpg'])).newImages).toEqual([])
    expect(harness.busy).toEqual([])
  })
})
