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

/** The session records whose ids lie from `from` to `to` (both included), in id order. */
export function sessionsBetween(db: AppDb, from: string, to: string): Promise<SessionRecord[]> {
  return db.sessions.where(':id').between(from, to, true, true).toArray()
}
