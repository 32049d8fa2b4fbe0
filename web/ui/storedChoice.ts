// A user's choice kept in the page's browser storage (theme, sort order, view
// mode). Reads fall back when storage is missing, throws or holds nothing
// usable; writes that fail keep the choice for this page only.

export interface StoredChoice<T> {
  read(): T
  write(value: T): void
}

function storage(): Storage | null {
  try {
    return globalThis.localStorage ?? null
  } catch {
    return null
  }
}

/**
 * `parse` turns the stored text (null when absent) into a value, or null when
 * it is not one; the fallback stands in for null.
 */
export function storedChoice<T>(key: string, parse: (raw: string | null) => T | null, fallback: T): StoredChoice<T> {
  return {
    read() {
      try {
        return parse(storage()?.getItem(key) ?? null) ?? fallback
      } catch {
        return fallback
      }
    },
    write(value) {
      try {
        storage()?.setItem(key, String(value))
      } catch {
        // storage unavailable: the choice lasts for this page only
      }
    },
  }
}
