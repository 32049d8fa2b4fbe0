// The workshop's saves and restores against a real (fake) IndexedDB: whole
// writes and journal records issued back to back, landing in any order, a
// read that meets a write on its way, and a long list restored.
import 'fake-indexeddb/auto'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { nextTick, reactive, ref, watch } from 'vue'
import { freshDb } from '../store/testing/testDb'
import type { AppDb } from '../store'
import type { Result } from '../shell'
import { readWorkshopScene, sceneRecordsOf, type SceneRecords, type WorkshopScene } from './scene'
import { useWorkshopScene } from './useWorkshopScene'
import type { Workshop } from './useWorkshop'
import type { WorkshopItem } from './model'
import type { IntakeDeps } from './intake'
import { makeItem } from './testing/workshopTestItems'

const me = { userId: 5, accountKey: 'k5' }
const hashOf = (c: string) => c.repeat(64)
const copyUrl = (name: string) => `moravel://localhost/__derived/${name}`

/** An item read from a file; `c` names its content (its SHA-256 is `c` × 64). */
const fileItem = (path: string, c: string) =>
  makeItem({ sourcePath: path, rawHash: hashOf(c), sourceHash: hashOf(c), thumbUrl: copyUrl(`${c}-400.jpg`), displayUrl: copyUrl(`${c}-2048.jpg`) })

/** The slice of a workshop the scene reads and restores into. */
function fakeWorkshop() {
  const items = ref<WorkshopItem[]>([])
  const busy = ref(false)
  const ws = {
    list: {
      items,
      activeId: ref(''),
      scopeIds: ref<string[]>([]),
      scrollerEl: ref(null),
      append: (origin: { name: string; path?: string | null; sourcePhotoId?: number | null }, picture: Partial<WorkshopItem>) => {
        items.value.push(makeItem({ name: origin.name, sourcePath: origin.path ?? null, sourcePhotoId: origin.sourcePhotoId ?? null, ...picture }))
        return items.value[items.value.length - 1]
      },
    },
    view: ref('grid'),
    tool: ref(null),
    drawerOpen: ref(false),
    panels: reactive({ edit: true, output: false }),
    batchCrop: ref(false),
    busy,
    progress: reactive({ current: 0, total: 0, stage: '' }),
    setBusy: (on: boolean) => void (busy.value = on),
    intake: { taking: ref(false), importIntoWorkshop: async () => [] },
    previews: { rebuildPreviews: async () => {} },
    removeItems: (ids: string[]) => void (items.value = items.value.filter((i) => !ids.includes(i.id))),
    openImmersive: () => {},
    setGridScroll: () => {},
    gridScroll: () => 0,
    rememberGridScroll: () => {},
  }
  return { ws: ws as unknown as Workshop, items, taking: ws.intake.taking }
}

/** The host answers every file again with the copies it kept. */
const keptCopies: IntakeDeps = {
  workshopIntake: (paths, known = []) => ({
    groups: (async function* () {
      yield paths.map((_, index) => {
        const c = known[index]?.[0] ?? 'x'
        return { index, ok: true as const, hash: known[index] ?? '', size: 1000, width: 4000, height: 3000, format: 'jpeg', tile: copyUrl(`${c}-400.jpg`), stage: copyUrl(`${c}-2048.jpg`), reused: true }
      })
    })(),
    cancel: () => {},
  }),
  intakeBytes: async () => {
    throw new Error('no bytes here')
  },
}

function sceneOn(db: AppDb, records: SceneRecords = sceneRecordsOf(db)) {
  const { ws, items, taking } = fakeWorkshop()
  const scene = useWorkshopScene(ws, { owner: () => me, libraryPhotos: () => [], hasSeed: () => false, toast: () => {}, records, intake: keptCopies })
  return { ws, items, taking, scene }
}

/** What the stored scene gives back: each entry's path and hash letter. */
const storedOf = async (db: AppDb) =>
  ((await readWorkshopScene(db, me))?.photos ?? []).map((p) => (p && p.kind === 'path' ? `${p.path}:${p.hash[0] ?? ''}` : null))

afterEach(() => {
  vi.restoreAllMocks()
})

describe('whole writes and journal records issued back to back', () => {
  it.each([
    { what: 'landing in the order they were issued', holdWhole: false },
    { what: 'a whole write landing after the journal records issued after it', holdWhole: true },
  ])('every item comes back, $what', async ({ holdWhole }) => {
    const db = freshDb()
    const real = sceneRecordsOf(db)
    const held: (() => Promise<Result<void>>)[] = []
    const records: SceneRecords = {
      ...real,
      write: (owner, scene) => {
        if (!holdWhole) return real.write(owner, scene)
        return new Promise((resolve) => held.push(() => real.write(owner, scene).then((r) => (resolve(r), r))))
      },
    }
    const { items, taking, scene } = sceneOn(db, records)
    await scene.restore()
    const [a, b, c, d] = ['a', 'b', 'c', 'd'].map((n) => fileItem(`/p/${n}.jpg`, n))
    items.value = [a]
    scene.flush()
    taking.value = true
    items.value = [a, b]
    scene.flush()
    items.value = [a, b, c]
    scene.flush()
    items.value = [a, b, c, d]
    scene.flush()
    const settled = scene.settle()
    for (const land of held) await land()
    await settled
    scene.cancel()
    expect(await storedOf(db)).toEqual(['/p/a.jpg:a', '/p/b.jpg:b', '/p/c.jpg:c', '/p/d.jpg:d'])
  })

  it('a read meeting a whole write between its start and its end sees one state or the other, never a mix', async () => {
    // The moment the read opens its first transaction, the scene is written
    // whole with a third item and its journal removed. (Watched before the
    // database opens: it keeps the function it finds then.)
    const open = IDBDatabase.prototype.transaction
    let slipIn: ((db: IDBDatabase) => void) | null = null
    vi.spyOn(IDBDatabase.prototype, 'transaction').mockImplementation(function (this: IDBDatabase, ...args: Parameters<IDBDatabase['transaction']>) {
      const tx = open.apply(this, args)
      const run = slipIn
      if (run && args[1] !== 'readwrite') {
        slipIn = null
        run(this)
      }
      return tx
    })
    const db = freshDb()
    const { items, taking, scene } = sceneOn(db)
    await scene.restore()
    const [a, b] = ['a', 'b'].map((n) => fileItem(`/p/${n}.jpg`, n))
    items.value = [a]
    scene.flush()
    taking.value = true
    items.value = [a, b]
    scene.flush()
    await scene.settle()
    scene.cancel()
    const all = await db.sessions.toArray()
    const whole = all.find((r) => r.kind === 'workshop')!
    expect(all.length).toBeGreaterThan(1) // the scene and its journal

    const payload = whole.payload as WorkshopScene
    slipIn = (idb) => {
      const w = open.call(idb, 'sessions', 'readwrite').objectStore('sessions')
      w.put({ ...whole, payload: { ...payload, photos: [...payload.photos, { kind: 'path', path: '/p/c.jpg', name: 'c.jpg', mime: 'image/jpeg', hash: hashOf('c') }] } })
      w.delete(IDBKeyRange.bound(`${whole.id}#`, `${whole.id}#\uffff`))
    }
    const read = await storedOf(db)
    expect(slipIn).toBeNull()
    expect([
      ['/p/a.jpg:a', '/p/b.jpg:b'],
      ['/p/a.jpg:a', '/p/b.jpg:b', '/p/c.jpg:c'],
    ]).toContainEqual(read)
  })
})

describe('one identity for an item in the list, the scene and the journal', () => {
  // The same file handed in twice, changed in between: the list holds two items.
  it.each([
    { what: 'written whole', journal: false },
    { what: 'the second added through the journal', journal: true },
  ])('a file changed and handed in again comes back as two items, $what', async ({ journal }) => {
    const db = freshDb()
    const { items, taking, scene } = sceneOn(db)
    await scene.restore()
    const before = fileItem('/p/a.jpg', 'a')
    const after = fileItem('/p/a.jpg', 'b')
    items.value = [before]
    await nextTick()
    scene.flush()
    taking.value = journal
    items.value = [before, after]
    await nextTick() // the list's watchers see the change
    scene.flush()
    await scene.settle()
    scene.cancel()
    expect(await storedOf(db)).toEqual(['/p/a.jpg:a', '/p/a.jpg:b'])
  })

  it('a restore gives each of the two items its own edits', async () => {
    const db = freshDb()
    const first = sceneOn(db)
    await first.scene.restore()
    const before = fileItem('/p/a.jpg', 'a')
    const after = fileItem('/p/a.jpg', 'b')
    before.settings.rotate = 90
    after.settings.rotate = 180
    first.items.value = [before, after]
    first.scene.flush()
    await first.scene.settle()
    first.scene.cancel()

    const again = sceneOn(db)
    await again.scene.restore()
    again.scene.cancel()
    expect(again.items.value.map((i) => [i.rawHash[0], i.settings.rotate])).toEqual([
      ['a', 90],
      ['b', 180],
    ])
  })
})

describe('a long list restored', () => {
  it('is complete before its tiles are drawn, drawn in growing steps while busy, then shown whole', async () => {
    const db = freshDb()
    const first = sceneOn(db)
    await first.scene.restore()
    first.items.value = Array.from({ length: 300 }, (_, n) => {
      const hash = n.toString(16).padStart(64, '0')
      return makeItem({ sourcePath: `/p/${n}.jpg`, rawHash: hash, sourceHash: hash, thumbUrl: copyUrl(`${hash}-400.jpg`), displayUrl: copyUrl(`${hash}-2048.jpg`) })
    })
    first.scene.flush()
    await first.scene.settle()
    first.scene.cancel()

    const again = sceneOn(db)
    const steps: { drawn: number | null; items: number; busy: boolean }[] = []
    watch(again.scene.drawnTiles, (drawn) => void steps.push({ drawn, items: again.items.value.length, busy: again.ws.busy.value }), { flush: 'sync' })
    await again.scene.restore()
    again.scene.cancel()
    expect(again.items.value).toHaveLength(300)
    const drawn = steps.map((s) => s.drawn)
    expect(drawn[0]).toBe(0)
    expect(drawn.at(-1)).toBeNull()
    const counts = drawn.slice(1, -1) as number[]
    expect(counts.length).toBeGreaterThan(1)
    expect(counts.every((n, i) => n > (i === 0 ? 0 : counts[i - 1]) && n <= 300)).toBe(true)
    expect(counts.at(-1)).toBe(300)
    expect(steps.slice(1, -1).every((s) => s.items === 300 && s.busy)).toBe(true)
  })
})
