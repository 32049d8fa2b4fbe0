import 'fake-indexeddb/auto'
import { describe, expect, it } from 'vitest'
import { freshDb } from '../store/testing/testDb'
import type { SessionRecord } from '../store'
import {
  SCENE_VERSION,
  appendWorkshopScene,
  clearWorkshopSceneRecord,
  foldSceneJournal,
  readWorkshopScene,
  sceneJournalId,
  writeWorkshopScene,
  type WorkshopScene,
  type WorkshopSceneSource,
} from './scene'

const me = { userId: 5, accountKey: 'k5' }
const at = (name: string): WorkshopSceneSource => ({ kind: 'path', path: `/p/${name}.jpg`, name: `${name}.jpg`, mime: 'image/jpeg', hash: '' })
const photo = (id: number): WorkshopSceneSource => ({ kind: 'library', photoId: id, name: `${id}.jpg`, mime: 'image/jpeg', hash: '' })

/** A scene written whole as write number `seq`. */
const scene = (photos: (WorkshopSceneSource | null)[], seq = 10): WorkshopScene => ({
  version: SCENE_VERSION,
  savedAt: 1,
  photos,
  activeIndex: 0,
  scopeIndexes: [],
  viewMode: 'grid',
  activeTool: null,
  drawerOpen: false,
  panels: { edit: true, output: false },
  batchCrop: false,
  gridScrollTop: 0,
  seq,
})

/** Journal record number `seq` (the scene above is number 10). */
const record = (seq: number, photos: unknown, over: Partial<SessionRecord> = {}): SessionRecord => ({
  id: sceneJournalId('workshop:user-5', seq),
  userId: 5,
  accountKey: 'k5',
  kind: 'workshop-journal',
  updatedAt: 1,
  payload: { version: SCENE_VERSION, seq, photos },
  ...over,
})

const hashed = (name: string, c: string): WorkshopSceneSource => ({ ...at(name), hash: c.repeat(64) })

const paths = (s: WorkshopScene) => s.photos.map((p) => (p && p.kind === 'path' ? p.path.slice(3, -4) : p && p.kind === 'library' ? `#${p.photoId}` : null))

describe('folding the journal into the scene', () => {
  it.each([
    { what: 'no journal', records: [], want: ['a'] },
    { what: 'records in order', records: [record(11, [at('b'), at('c')]), record(12, [at('d')])], want: ['a', 'b', 'c', 'd'] },
    { what: 'records read out of order', records: [record(12, [at('d')]), record(11, [at('b')])], want: ['a', 'b', 'd'] },
    { what: 'an empty record', records: [record(11, []), record(12, [at('b')])], want: ['a', 'b'] },
    { what: 'an item already in the scene', records: [record(11, [at('a'), at('b')])], want: ['a', 'b'] },
    { what: 'an item in two records', records: [record(11, [at('b')]), record(12, [at('b'), at('c')])], want: ['a', 'b', 'c'] },
    { what: 'a record number seen twice', records: [record(11, [at('b')]), record(11, [at('x')])], want: ['a', 'b'] },
    { what: 'a library photo and a file', records: [record(11, [photo(7), null, photo(7)])], want: ['a', '#7', null] },
    { what: 'a last record cut short (no list)', records: [record(11, [at('b')]), record(12, undefined)], want: ['a', 'b'] },
    { what: 'a last record cut short (no payload)', records: [record(11, [at('b')]), { ...record(12, []), payload: null }], want: ['a', 'b'] },
    { what: 'a broken record between', records: [record(11, [at('b')]), record(12, 'x'), record(13, [at('c')])], want: ['a', 'b', 'c'] },
    { what: 'entries that are no source', records: [record(11, [{ kind: 'path' }, 3, at('b')])], want: ['a', 'b'] },
    { what: 'records the scene already holds (numbered up to its own)', records: [record(9, [at('old')]), record(10, [at('x')]), record(11, [at('b')])], want: ['a', 'b'] },
    { what: 'a record of another account', records: [record(11, [at('b')], { accountKey: 'other' })], want: ['a'] },
    { what: 'a record of another kind', records: [record(11, [at('b')], { kind: 'workshop' })], want: ['a'] },
    { what: 'a record numbered 0', records: [record(0, [at('b')])], want: ['a'] },
  ])('$what', ({ records, want }) => {
    expect(paths(foldSceneJournal(scene([at('a')]), records, me))).toEqual(want)
  })

  it('the folded scene carries the number of its last record', () => {
    expect(foldSceneJournal(scene([at('a')]), [record(12, [at('b')]), record(11, [at('c')])], me).seq).toBe(12)
    expect(foldSceneJournal(scene([at('a')]), [record(9, [at('b')])], me).seq).toBe(10)
  })

  it('entries are told apart as the list tells items apart: by the hash of the picture, else by the source', () => {
    const folded = foldSceneJournal(scene([hashed('a', 'a')]), [record(11, [hashed('a', 'b'), hashed('c', 'a'), hashed('a', 'b'), at('d'), at('d')])], me)
    expect(folded.photos.map((p) => p && p.kind === 'path' && `${p.path}:${p.hash[0] ?? ''}`)).toEqual(['/p/a.jpg:a', '/p/a.jpg:b', '/p/d.jpg:'])
  })

  // Scenes written by the program's previous version: a name for each whole
  // write instead of a number, carried by its journal records.
  describe('in the older form', () => {
    const named = (name: string) => ({ ...scene([at('a')]), seq: undefined, journal: name })
    const oldRecord = (seq: number, photos: unknown, journal: unknown) => ({
      ...record(seq, photos),
      id: `workshop:user-5#${String(seq).padStart(9, '0')}`,
      payload: { version: SCENE_VERSION, journal, seq, photos },
    })
    it.each([
      { what: 'records naming its whole write', records: [oldRecord(2, [at('c')], 'w1'), oldRecord(1, [at('b')], 'w1')], want: ['a', 'b', 'c'] },
      { what: 'records of an earlier whole write', records: [oldRecord(1, [at('old')], 'w0'), oldRecord(2, [at('b')], 'w1')], want: ['a', 'b'] },
      { what: 'records naming none', records: [record(11, [at('b')])], want: ['a'] },
    ])('$what', ({ records, want }) => {
      expect(paths(foldSceneJournal(named('w1'), records, me))).toEqual(want)
    })

    it('a scene written before journals existed takes none', () => {
      expect(paths(foldSceneJournal({ ...scene([at('a')]), seq: undefined }, [oldRecord(1, [at('b')], undefined)], me))).toEqual(['a'])
    })

    it('is read with its journal; the next whole write replaces both', async () => {
      const db = freshDb()
      await db.sessions.bulkPut([
        { id: 'workshop:user-5', userId: 5, accountKey: 'k5', kind: 'workshop', updatedAt: 1, payload: named('w1') },
        oldRecord(1, [at('b')], 'w1'),
        oldRecord(2, [at('c')], 'w1'),
      ])
      expect(paths((await readWorkshopScene(db, me))!)).toEqual(['a', 'b', 'c'])
      await writeWorkshopScene(db, me, scene([at('a'), at('b'), at('c')], Date.now()))
      expect(await db.sessions.count()).toBe(1)
      expect(paths((await readWorkshopScene(db, me))!)).toEqual(['a', 'b', 'c'])
    })
  })
})

describe('the scene and its journal in the database', () => {
  it('items added after a whole write come back after it, in order; the next whole write removes the journal it holds', async () => {
    const db = freshDb()
    await writeWorkshopScene(db, me, scene([at('a')], 10))
    await appendWorkshopScene(db, me, 11, [at('b'), at('c')])
    await appendWorkshopScene(db, me, 12, [at('d')])
    expect(paths((await readWorkshopScene(db, me))!)).toEqual(['a', 'b', 'c', 'd'])

    await writeWorkshopScene(db, me, scene([at('a'), at('b')], 13))
    expect(await db.sessions.count()).toBe(1)
    expect(paths((await readWorkshopScene(db, me))!)).toEqual(['a', 'b'])
  })

  it('a whole write and the journal record after it, issued together and landing in either order, keep both', async () => {
    for (const appendFirst of [false, true]) {
      const db = freshDb()
      await writeWorkshopScene(db, me, scene([at('a')], 10))
      await appendWorkshopScene(db, me, 11, [at('b')])
      const whole = () => writeWorkshopScene(db, me, scene([at('a'), at('b')], 12))
      const append = () => appendWorkshopScene(db, me, 13, [at('c')])
      await Promise.all(appendFirst ? [append(), whole()] : [whole(), append()])
      expect(paths((await readWorkshopScene(db, me))!)).toEqual(['a', 'b', 'c'])
      expect(await db.sessions.count()).toBe(2)
    }
  })

  it('a journal without its scene is removed when read; clearing removes both', async () => {
    const db = freshDb()
    await appendWorkshopScene(db, me, 11, [at('b')])
    expect(await readWorkshopScene(db, me)).toBeNull()
    expect(await db.sessions.count()).toBe(0)

    await writeWorkshopScene(db, me, scene([at('a')], 10))
    await appendWorkshopScene(db, me, 11, [at('b')])
    await clearWorkshopSceneRecord(db, me)
    expect(await db.sessions.count()).toBe(0)
  })

  it("another account's journal is not touched", async () => {
    const db = freshDb()
    const other = { userId: 50, accountKey: 'k50' }
    await writeWorkshopScene(db, other, scene([at('z')], 10))
    await appendWorkshopScene(db, other, 11, [at('y')])
    await writeWorkshopScene(db, me, scene([at('a')], 10))
    await clearWorkshopSceneRecord(db, me)
    expect(paths((await readWorkshopScene(db, other))!)).toEqual(['z', 'y'])
  })

  it('an account without a key writes no journal', async () => {
    const db = freshDb()
    await appendWorkshopScene(db, { userId: 5, accountKey: '' }, 11, [at('b')])
    expect(await db.sessions.count()).toBe(0)
  })
})
