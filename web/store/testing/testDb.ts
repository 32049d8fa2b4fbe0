// A fresh catalogue database per test, with the page's own schema.
import 'fake-indexeddb/auto'
import Dexie from 'dexie'
import { DB_SCHEMA, DB_SCHEMA_VERSION, type AppDb, type PhotoRecord } from '../db'
import { openThumbDb, type PhotoStores } from '../photoThumbs'

let serial = 0
export function freshDb(): AppDb {
  const db = new Dexie(`browse-test-${Date.now()}-${serial++}`) as AppDb
  db.version(DB_SCHEMA_VERSION).stores(DB_SCHEMA)
  return db
}

/** A fresh catalogue with a fresh thumbnail database beside it. */
export function freshStores(): PhotoStores {
  return { db: freshDb(), thumbs: openThumbDb(`thumbs-test-${Date.now()}-${serial++}`) }
}

export function photo(userId: number, name: string, albumIds: number[] = []): Omit<PhotoRecord, 'id'> {
  return {
    userId, name, albumIds, rawSize: 1000, format: 'JPG', hash: name, original_path: '',
    date: '', location: '', people: '', event: '', isProcessed: false,
  }
}

export async function seedPhotos(db: AppDb, userId: number, count: number, albumIds: number[] = []): Promise<number[]> {
  const rows = Array.from({ length: count }, (_, i) => photo(userId, `p${i}`, albumIds))
  return (await db.photos.bulkAdd(rows as PhotoRecord[], { allKeys: true })) as number[]
}
