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

const scene = (photos: (WorkshopSceneSource | null)[], journal = 'w1'): WorkshopScene => ({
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
  journal,
})

const record = (seq: number, photos: unknown, over: Partial<SessionRecord> = {}, journal: unknown = 'w1'): SessionRecord => ({
  id: sceneJournalId('workshop:user-5', seq),
  userId: 5,
  accountKey: 'k5',
  kind: 'workshop-journal',
  updatedAt: 1,
  payload: { version: SCENE_VERSION, journal, seq, photos },
  ...over,
})

const paths = (s: WorkshopScene) => s.photos.map((p) => (p && p.kind === 'path' ? p.path.slice(3, -4) : p && p.kind === 'library' ? `#${p.photoId}` : null))

describe('folding the journal into the scene', () => {
  it.each([
    { what: 'no journal', records: [], want: ['a'] },
    { what: 'records in order', records: [record(1, [at('b'), at('c')]), record(2, [at('d')])], want: ['a', 'b', 'c', 'd'] },
    { what: 'records read out of order', records: [record(2, [at('d')]), record(1, [at('b')])], want: ['a', 'b', 'd'] },
    { what: 'an empty record', records: [record(1, []), record(2, [at('b')])], want: ['a', 'b'] },
    { what: 'an item already in the scene', records: [record(1, [at('a'), at('b')])], want: ['a', 'b'] },
    { what: 'an item in two records', records: [record(1, [at('b')]), record(2, [at('b'), at('c')])], want: ['a', 'b', 'c'] },
    { what: 'a record number seen twice', records: [record(1, [at('b')]), record(1, [at('x')])], want: ['a', 'b'] },
    { what: 'a library photo and a file', records: [record(1, [photo(7), null, photo(7)])], want: ['a', '#7', null] },
    { what: 'a last record cut short (no list)', records: [record(1, [at('b')]), record(2, undefined)], want: ['a', 'b'] },
    { what: 'a last record cut short (no payload)', records: [record(1, [at('b')]), { ...record(2, []), payload: null }], want: ['a', 'b'] },
    { what: 'a broken record between', records: [record(1, [at('b')]), record(2, 'x'), record(3, [at('c')])], want: ['a', 'b', 'c'] },
    { what: 'entries that are no source', records: [record(1, [{ kind: 'path' }, 3, at('b')])], want: ['a', 'b'] },
    { what: 'records of an earlier whole write', records: [record(1, [at('old')], {}, 'w0'), record(2, [at('b')])], want: ['a', 'b'] },
    { what: 'a record of another account', records: [record(1, [at('b')], { accountKey: 'other' })], want: ['a'] },
    { what: 'a record of another kind', records: [record(1, [at('b')], { kind: 'workshop' })], want: ['a'] },
    { what: 'a record numbered 0', records: [record(0, [at('b')])], want: ['a'] },
  ])('$what', ({ records, want }) => {
    expect(paths(foldSceneJournal(scene([at('a')]), records, me))).toEqual(want)
  })

  it('a scene written before journals existed takes none', () => {
    const old = { ...scene([at('a')]), journal: undefined }
    expect(paths(foldSceneJournal(old, [record(1, [at('b')], {}, undefined)], me))).toEqual(['a'])
  })
})

describe('the scene and its journal in the database', () => {
  it('items added after a whole write come back after it, in order; the next whole write replaces the journal', async () => {
    const db = freshDb()
    await writeWorkshopScene(db, me, scene([at('a')], 'w1'))
    await appendWorkshopScene(db, me, 'w1', 1, [at('b'), at('c')])
    await appendWorkshopScene(db, me, 'w1', 2, [at('d')])
    expect(paths((await readWorkshopScene(db, me))!)).toEqual(['a', 'b', 'c', 'd'])

    await writeWorkshopScene(db, me, scene([at('a'), at('b')], 'w2'))
    expect(await db.sessions.count()).toBe(1)
    expect(paths((await readWorkshopScene(db, me))!)).toEqual(['a', 'b'])
  })

  it('a journal without its scene is removed when read; clearing removes both', async () => {
    const db = freshDb()
    await appendWorkshopScene(db, me, 'w1', 1, [at('b')])
    expect(await readWorkshopScene(db, me)).toBeNull()
    expect(await db.sessions.count()).toBe(0)

    await writeWorkshopScene(db, me, scene([at('a')], 'w1'))
    await appendWorkshopScene(db, me, 'w1', 1, [at('b')])
    await clearWorkshopSceneRecord(db, me)
    expect(await db.sessions.count()).toBe(0)
  })

  it("another account's journal is not touched", async () => {
    const db = freshDb()
    const other = { userId: 50, accountKey: 'k50' }
    await writeWorkshopScene(db, other, scene([at('z')], 'o1'))
    await appendWorkshopScene(db, other, 'o1', 1, [at('y')])
    await writeWorkshopScene(db, me, scene([at('a')], 'w1'))
    await clearWorkshopSceneRecord(db, me)
    expect(paths((await readWorkshopScene(db, other))!)).toEqual(['z', 'y'])
  })

  it('an account without a key writes no journal', async () => {
    const db = freshDb()
    await appendWorkshopScene(db, { userId: 5, accountKey: '' }, 'w1', 1, [at('b')])
    expect(await db.sessions.count()).toBe(0)
  })
})
