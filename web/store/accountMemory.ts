// Per-account values in browser storage, each wrapped in the account envelope.
// A value that reads as legacy or foreign is removed; storage errors are left
// to the caller (each owner logs them in its own words).
import { makeUserEnvelope, parseUserEnvelope, type EnvelopeStatus } from './accountScope'

export type ValueStorage = Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>

export function browserStorage(): ValueStorage | null {
  try {
    return globalThis.localStorage ?? null
  } catch {
    return null
  }
}

/** The key of an account's value: prefix + user id; null for an absent or empty id. */
export function accountMemoryKey(prefix: string, userId: unknown): string | null {
  if (userId === null || userId === undefined) return null
  const id = String(userId).trim()
  return id ? prefix + id : null
}

export interface AccountValue<T> {
  status: EnvelopeStatus
  data: T | null
}

/** Reads one value; a legacy or foreign one is removed and reads as missing data. Throws on storage errors. */
export function readAccountValue<T>(
  storage: ValueStorage | null,
  key: string | null,
  userId: unknown,
  accountKey: unknown,
): AccountValue<T> {
  if (!storage || !key) return { status: 'missing', data: null }
  const parsed = parseUserEnvelope<T>(storage.getItem(key), userId, accountKey)
  if (parsed.status === 'legacy' || parsed.status === 'foreign') storage.removeItem(key)
  return parsed
}

/** Writes one value; false without storage, key or a valid account. Throws on storage errors. */
export function writeAccountValue(
  storage: ValueStorage | null,
  key: string | null,
  userId: unknown,
  accountKey: unknown,
  data: unknown,
): boolean {
  if (!storage || !key) return false
  const envelope = makeUserEnvelope(userId, accountKey, data)
  if (!envelope) return false
  storage.setItem(key, JSON.stringify(envelope))
  return true
}
