import 'fake-indexeddb/auto'
import { beforeEach, describe, expect, it } from 'vitest'
import {
  accountIdOfMemoryKey,
  makeUserEnvelope,
  newAccountKey,
  nextUserId,
  normalizeUserId,
  parseUserEnvelope,
  purgeAccountMemoryKeys,
  purgeForeignMemoryKeys,
  purgeOrphanRecords,
  sameUserScope,
  type KeyedStorage,
} from './accountScope'
import { appDb } from './db'

class MemoryStorage implements KeyedStorage {
  map = new Map<string, string>()
  failOn = new Set<string>()
  constructor(keys: string[]) {
    for (const k of keys) this.map.set(k, 'x')
  }
  get length() {
    return this.map.size
  }
  key(i: number) {
    return [...this.map.keys()][i] ?? null
  }
  removeItem(k: string) {
    if (this.failOn.has(k)) throw new Error('denied')
    this.map.delete(k)
  }
}

describe('normalizeUserId', () => {
  it.each([
    [7, 7],
    ['7', 7],
    [0, null],
    [-1, null],
    [1.5, null],
    ['', null],
    [null, null],
    [undefined, null],
    ['abc', null],
    [true, null],
  ])('%j → %j', (v, out) => {
    expect(normalizeUserId(v)).toBe(out)
  })
})

describe('account envelope', () => {
  const K = 'acct-k'
  const stored = JSON.stringify(makeUserEnvelope(3, K, { a: 1 }, { now: 1000 }))

  it.each([
    ['owner', stored, 3, K, 'ok'],
    ['same id, other key', stored, 3, 'acct-other', 'foreign'],
    ['other id, same key', stored, 4, K, 'foreign'],
    ['guest', stored, null, '', 'foreign'],
    ['older version', JSON.stringify({ ...JSON.parse(stored), version: 1 }), 3, K, 'legacy'],
    ['bare array', '[1,2]', 3, K, 'legacy'],
    ['plain text', 'not json', 3, K, 'legacy'],
    ['empty text', '', 3, K, 'missing'],
    ['nothing', null, 3, K, 'missing'],
    ['object value', JSON.parse(stored), 3, K, 'ok'],
    ['stored id as text', JSON.stringify({ ...JSON.parse(stored), userId: '3' }), 3, K, 'ok'],
  ])('%s reads %s', (_label, value, id, key, status) => {
    const res = parseUserEnvelope(value, id, key)
    expect(res.status).toBe(status)
    expect(res.data).toEqual(status === 'ok' ? { a: 1 } : null)
  })

  it.each([
    [null, K],
    [3, ''],
    [3, '   '],
    [0, K],
  ])('makeUserEnvelope(%j, %j) gives null', (id, key) => {
    expect(makeUserEnvelope(id, key, 1)).toBeNull()
  })

  it('stamps savedAt with now unless a positive time is given', () => {
    expect(makeUserEnvelope(3, K, 1, { now: 55 })?.savedAt).toBe(55)
    const env = makeUserEnvelope(3, K, 1, { now: -1 })
    expect(env?.savedAt).toBeGreaterThan(1_600_000_000_000)
  })
})

describe('sameUserScope', () => {
  it.each([
    [null, '', null, '', true],
    [null, '', null, 'K', false],
    [3, 'K', 3, 'K', true],
    [3, '', 3, '', false],
    [3, 'K', 3, 'L', false],
    ['3', 'K', 3, 'K', true],
    [3, 'K', null, '', false],
    [null, '', 3, 'K', false],
  ])('(%j, %j, %j, %j) → %s', (sid, skey, cid, ckey, same) => {
    expect(sameUserScope(sid, skey, cid, ckey)).toBe(same)
  })
})

describe('memory-key purges', () => {
  it.each([
    ['moravel:note-presets-user-2', 2],
    ['moravel:note-presets-custom-user-12', 12],
    ['moravel:editor-batch-user-5:view', 5],
    ['moravel:editor-batch-user-abc', null],
    ['moravel:editor-batch-user-0', null],
    ['moravel-theme', null],
  ])('accountIdOfMemoryKey(%j) = %j', (key, id) => {
    expect(accountIdOfMemoryKey(key)).toBe(id)
  })

  it('removes the keys of accounts that no longer exist', () => {
    const s = new MemoryStorage([
      'moravel:editor-batch-user-2',
      'moravel:editor-batch-user-2:view',
      'moravel:note-presets-custom-user-2',
      'moravel:editor-batch-user-3',
      'moravel:note-presets-user-1',
      'moravel:editor-batch-user-x',
      'moravel-theme',
    ])
    expect(purgeForeignMemoryKeys(s, [1, '3', 'junk'])).toBe(3)
    expect([...s.map.keys()]).toEqual([
      'moravel:editor-batch-user-3',
      'moravel:note-presets-user-1',
      'moravel:editor-batch-user-x',
      'moravel-theme',
    ])
  })

  it('counts a key whose removal fails and goes on', () => {
    const s = new MemoryStorage(['moravel:note-presets-user-2', 'moravel:note-presets-user-4'])
    s.failOn.add('moravel:note-presets-user-2')
    expect(purgeForeignMemoryKeys(s, [])).toBe(2)
    expect([...s.map.keys()]).toEqual(['moravel:note-presets-user-2'])
  })

  it('purges one account and ignores an unusable storage', () => {
    const s = new MemoryStorage(['moravel:note-presets-user-2', 'moravel:editor-batch-user-2:view', 'moravel:note-presets-user-3'])
    expect(purgeAccountMemoryKeys(s, '2')).toBe(2)
    expect(purgeAccountMemoryKeys(s, 0)).toBe(0)
    expect([...s.map.keys()]).toEqual(['moravel:note-presets-user-3'])
    expect(purgeForeignMemoryKeys(null, [])).toBe(0)
    expect(purgeForeignMemoryKeys({} as KeyedStorage, [])).toBe(0)
  })
})

describe('orphan records and new ids', () => {
  beforeEach(async () => {
    await Promise.all([appDb.users.clear(), appDb.photos.clear(), appDb.albums.clear(), appDb.sessions.clear()])
  })

  it('deletes records without an existing owner, including those without userId', async () => {
    await appDb.users.bulkAdd([{ id: 1 }, { id: 2 }] as never)
    await appDb.photos.bulkAdd([
      { userId: 1 },
      { userId: '2' },
      { userId: 5 },
      {},
      { userId: null },
    ] as never)
    await appDb.albums.bulkAdd([{ userId: 2 }, { userId: 9 }] as never)
    await appDb.sessions.bulkAdd([
      { id: 'workshop:guest', userId: null },
      { id: 'workshop:user-1', userId: 1 },
    ] as never)
    expect(await purgeOrphanRecords()).toEqual({ photos: 3, albums: 1, sessions: 1, total: 5 })
    expect((await appDb.photos.toArray()).map((p) => p.userId)).toEqual([1, '2'])
    expect(await appDb.sessions.toCollection().primaryKeys()).toEqual(['workshop:user-1'])
  })

  it.each([
    ['number ids only', [{ userId: 1 }, { userId: 2 }, { userId: 1 }], 0],
    ['a text id of an existing owner beside number ids', [{ userId: 1 }, { userId: ' 2 ' }], 0],
    ['text ids, one of them unknown, a date and a list', [{ userId: '1' }, { userId: '7' }, { userId: new Date(0) }, { userId: [1] }], 3],
  ])('keeps the records of existing owners: %s', async (_, photos, purged) => {
    await appDb.users.bulkAdd([{ id: 1 }, { id: 2 }] as never)
    await appDb.photos.bulkAdd(photos as never)
    expect((await purgeOrphanRecords()).photos).toBe(purged)
    expect(await appDb.photos.count()).toBe(photos.length - purged)
  })

  it('with no users at all deletes every owned record', async () => {
    await appDb.photos.bulkAdd([{ userId: 1 }, { userId: 2 }] as never)
    expect((await purgeOrphanRecords()).total).toBe(2)
  })

  it('never reuses the id of a deleted account, even with text keys', async () => {
    expect(await nextUserId()).toBe(1)
    await appDb.users.bulkAdd([{ id: 1 }, { id: 2 }] as never)
    // text sorts after numbers in IndexedDB: "3" comes last, 5 is larger
    await appDb.photos.bulkAdd([{ userId: 5 }, { userId: '3' }, { userId: 'x' }] as never)
    await appDb.albums.add({ userId: '10' } as never)
    expect(await nextUserId()).toBe(11)
    await purgeOrphanRecords()
    expect(await nextUserId()).toBe(3)
  })
})

describe('newAccountKey', () => {
  it('uses a UUID, with a time-based fallback', () => {
    expect(newAccountKey()).toMatch(/^acct-[0-9a-f-]{36}$/)
    const original = globalThis.crypto.randomUUID
    try {
      Object.defineProperty(globalThis.crypto, 'randomUUID', {
        value: () => {
          throw new Error('no')
        },
        configurable: true,
      })
      expect(newAccountKey()).toMatch(/^acct-[0-9a-z]+-[0-9a-z]{0,8}$/)
    } finally {
      Object.defineProperty(globalThis.crypto, 'randomUUID', { value: original, configurable: true })
    }
  })
})
