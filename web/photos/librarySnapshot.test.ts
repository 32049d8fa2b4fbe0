import { freshDb, seedPhotos } from '../store/testing/testDb'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { frameBudgetYield, readAccountPhotos, useLibrarySnapshot } from './librarySnapshot'

// A yield that waits until the test releases it, to hold a load mid-way.
function gate() {
  const waiting: (() => void)[] = []
  let open = false
  return {
    yieldFn: () => (open ? Promise.resolve() : new Promise<void>((r) => waiting.push(r))),
    async releaseAll() {
      open = true
      while (waiting.length) waiting.shift()!()
    },
  }
}

const settle = () => new Promise((r) => setTimeout(r, 5))

describe('reading the account photos', () => {
  it('reads 1,000 records per step, in id order, only of the account', async () => {
    const db = freshDb()
    await seedPhotos(db, 1, 2450)
    await seedPhotos(db, 2, 3)
    const progress: [number, number][] = []
    const list = await readAccountPhotos(db, 1, (a, b) => progress.push([a, b]), async () => {})
    expect(list).toHaveLength(2450)
    expect(list.every((p) => p.userId === 1)).toBe(true)
    expect(list.map((p) => p.id)).toEqual([...list.map((p) => p.id)].sort((a, b) => a - b))
    expect(progress).toEqual([[0, 2450], [1000, 2450], [2000, 2450], [2450, 2450]])
  })

  it.each([
    ['dense ids (ranges read side by side)', 0],
    ['sparse ids (each step after the last key)', 1_000_000],
  ])('reads every record of the account in id order with %s', async (_, gap) => {
    const db = freshDb()
    const ids = await seedPhotos(db, 1, 1500)
    await seedPhotos(db, 2, 700)
    // records far beyond the others, as after years of imports and deletions
    if (gap) await db.photos.bulkAdd([1, 2, 3].map((i) => ({ id: gap * i, userId: 1, name: `far${i}` })) as never)
    const progress: [number, number][] = []
    const list = await readAccountPhotos(db, 1, (a, b) => progress.push([a, b]), async () => {})
    const expected = gap ? [...ids, gap, 2 * gap, 3 * gap] : ids
    expect(list.map((p) => p.id)).toEqual(expected)
    expect(progress[0]).toEqual([0, expected.length])
    expect(progress.at(-1)).toEqual([expected.length, expected.length])
  })

  it('finishes without an animation frame ever coming', async () => {
    const frames = vi.fn()
    vi.stubGlobal('requestAnimationFrame', frames)
    // every step looks slow, as on a loaded machine
    let clock = 0
    vi.stubGlobal('performance', { now: () => (clock += 50), mark() {}, clearMarks() {} })
    try {
      const db = freshDb()
      await seedPhotos(db, 1, 2500)
      expect(await readAccountPhotos(db, 1, () => {})).toHaveLength(2500)
      expect(frames).not.toHaveBeenCalled()
    } finally {
      vi.unstubAllGlobals()
    }
  })

  it('reports (0, 0) for an empty account', async () => {
    const progress: [number, number][] = []
    expect(await readAccountPhotos(freshDb(), 1, (a, b) => progress.push([a, b]))).toEqual([])
    expect(progress).toEqual([[0, 0]])
  })
})

describe('yield of a long load', () => {
  afterEach(() => vi.unstubAllGlobals())

  it('waits for a frame only once the steps since the last frame used up the budget', async () => {
    const frames: number[] = []
    vi.stubGlobal('requestAnimationFrame', (cb: (t: number) => void) => {
      frames.push(clock)
      setTimeout(() => cb(clock), 0)
      return frames.length
    })
    let clock = 0
    const yieldFn = frameBudgetYield(12, () => clock)
    // steps of 5 ms: the third step after a frame is the first past 12 ms
    for (let step = 0; step < 7; step++) {
      clock += 5
      await yieldFn()
    }
    expect(frames).toEqual([15, 30])
  })
})

describe('library snapshot', () => {
  async function setup(count = 250) {
    const db = freshDb()
    await seedPhotos(db, 1, count)
    await seedPhotos(db, 2, 7)
    const user = { id: 1 as number | null }
    const g = gate()
    let released = 0
    const lib = useLibrarySnapshot({
      db,
      currentUserId: () => user.id,
      yieldFn: g.yieldFn,
      releaseAllUrls: () => { released++ },
    })
    return { db, user, g, lib, released: () => released }
  }

  it('collapses overlapping loads into one', async () => {
    const { lib, g } = await setup()
    const a = lib.loadLibrarySnapshot({ onProgress: () => {} })
    const b = lib.loadLibrarySnapshot()
    await settle()
    await g.releaseAll()
    const [la, lb] = await Promise.all([a, b])
    expect(la).toBe(lb)
    expect(la).toHaveLength(250)
    expect(lib.snapshot.value).toBe(la)
  })

  it('knows the total from the first count, before the records arrive', async () => {
    const { lib, g } = await setup()
    const pending = lib.loadLibrarySnapshot()
    await settle()
    expect([lib.libraryTotal.value, lib.isSnapshotLoadedFor(1)]).toEqual([250, false])
    await g.releaseAll()
    await pending
    expect([lib.libraryTotal.value, lib.isSnapshotLoadedFor(1)]).toEqual([250, true])
  })

  it('drops a load that became stale through an invalidation', async () => {
    const { lib, g } = await setup()
    const pending = lib.loadLibrarySnapshot({ onProgress: () => {} })
    await settle()
    lib.invalidateLibrarySnapshot()
    await g.releaseAll()
    await pending
    expect(lib.snapshot.value).toEqual([])
    expect(lib.isSnapshotLoadedFor(1)).toBe(false)
  })

  it('drops the late result of a load when the user logs out meanwhile', async () => {
    const { lib, g, user } = await setup()
    const pending = lib.loadLibrarySnapshot({ onProgress: () => {} })
    await settle()
    user.id = null
    await g.releaseAll()
    await pending
    expect(lib.snapshot.value).toEqual([])
  })

  it('a forced refresh waits for the running load, then loads again and replaces it', async () => {
    const { lib, g, db } = await setup(10)
    const first = lib.loadLibrarySnapshot({ onProgress: () => {} })
    await settle()
    const forced = lib.refreshLibrary({ force: true })
    await db.photos.add({ ...(await db.photos.get(1))!, id: undefined as unknown as number, name: 'new' })
    await g.releaseAll()
    const firstList = await first
    expect(firstList).toHaveLength(10)
    const second = await forced
    expect(second).toHaveLength(11)
    expect(lib.snapshot.value).toBe(second)
    expect(lib.libraryTotal.value).toBe(11)
  })

  it('serves the cached snapshot without reading again unless forced', async () => {
    const { db } = await setup(3)
    const noWait = useLibrarySnapshot({ db, currentUserId: () => 1, yieldFn: async () => {} })
    const first = await noWait.loadLibrarySnapshot()
    await db.photos.clear()
    expect(await noWait.loadLibrarySnapshot()).toBe(first)
    expect(await noWait.loadLibrarySnapshot({ force: true })).toEqual([])
  })

  it('loads albums in id order with photo counts from the snapshot', async () => {
    const db = freshDb()
    const a1 = (await db.albums.add({ userId: 1, name: '旅行', desc: '', createdAt: 1 } as never)) as number
    const a2 = (await db.albums.add({ userId: 1, name: '家人', desc: '', createdAt: 2 } as never)) as number
    await db.albums.add({ userId: 2, name: 'other', desc: '', createdAt: 3 } as never)
    await seedPhotos(db, 1, 3, [a1])
    await seedPhotos(db, 1, 2, [a1, a2, a1])
    const lib = useLibrarySnapshot({ db, currentUserId: () => 1, yieldFn: async () => {} })
    await lib.loadAlbums()
    expect(lib.albums.value.map((a) => [a.name, a.photoCount])).toEqual([['旅行', 5], ['家人', 2]])
    expect(lib.libraryTotal.value).toBe(5)
  })
})
