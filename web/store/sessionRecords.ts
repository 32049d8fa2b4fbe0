// Writing session records so that they are kept at once. Each write is one
// transaction whose requests are placed together and which is committed
// right after, without waiting for the page to take the answers of its
// requests: a page kept busy (a long intake) would otherwise hold the commit
// back for as long as it stays busy.
import type { AppDb, SessionRecord } from './db'

export interface SessionWrite {
  put?: readonly SessionRecord[]
  /** Ids removed, each from `from` to `to` (both included). */
  drop?: ReadonlyArray<{ from: string; to: string }>
  remove?: readonly string[]
}

async function backend(db: AppDb): Promise<IDBDatabase> {
  if (!db.isOpen()) await db.open()
  return db.backendDB()
}

/** Puts and removes session records in one transaction; resolves once it is committed. */
export async function writeSessions(db: AppDb, write: SessionWrite): Promise<void> {
  const idb = await backend(db)
  await new Promise<void>((resolve, reject) => {
    const tx = idb.transaction('sessions', 'readwrite')
    tx.oncomplete = () => resolve()
    tx.onabort = () => reject(tx.error ?? new Error('写入编辑现场被中止'))
    const store = tx.objectStore('sessions')
    try {
      for (const r of write.drop ?? []) store.delete(IDBKeyRange.bound(r.from, r.to))
      for (const id of write.remove ?? []) store.delete(id)
      for (const rec of write.put ?? []) store.put(rec)
    } catch (e) {
      tx.abort()
      reject(e)
      return
    }
    tx.commit?.()
  })
}

/** One session record and the records whose ids lie from `from` to `to` (both included, in id order), as they stood together. */
export interface SessionsRead {
  record: SessionRecord | undefined
  between: SessionRecord[]
}

/**
 * Reads a record and a range of records in one transaction, so that no write
 * lands between the two: what comes back stood in the table at one moment.
 */
export async function readSessions(db: AppDb, id: string, from: string, to: string): Promise<SessionsRead> {
  const idb = await backend(db)
  return new Promise<SessionsRead>((resolve, reject) => {
    const tx = idb.transaction('sessions', 'readonly')
    const store = tx.objectStore('sessions')
    const one = store.get(id)
    const range = store.getAll(IDBKeyRange.bound(from, to))
    tx.oncomplete = () => resolve({ record: one.result as SessionRecord | undefined, between: range.result as SessionRecord[] })
    tx.onabort = () => reject(tx.error ?? one.error ?? range.error ?? new Error('读取编辑现场被中止'))
  })
}
