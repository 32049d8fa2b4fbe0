// WebKit, given back the very Blob it read from a record, may keep one stored
// file for the old and the new value and then delete it with the old one: the
// record is left with a Blob that can neither be read nor stored again ("Error
// preparing Blob/File data to be stored in object store"), and every image
// showing it breaks. A record that is rewritten therefore carries a fresh copy
// of its Blob's bytes.

/**
 * `changes` for an update of a stored photo record, plus a fresh copy of the
 * thumbnail when the record (as stored, read just before) still keeps it inside.
 */
export async function withFreshThumb<C extends object>(changes: C, stored: { thumb?: unknown } | undefined): Promise<C | (C & { thumb: Blob })> {
  const thumb = await storableCopy(stored?.thumb)
  return thumb ? { ...changes, thumb } : changes
}

/** A fresh copy of `value` when it is a Blob; null when it is none or cannot be read. */
export async function storableCopy(value: unknown): Promise<Blob | null> {
  if (typeof Blob === 'undefined' || !(value instanceof Blob)) return null
  try {
    return new Blob([await value.arrayBuffer()], { type: value.type })
  } catch (e) {
    console.warn('[store] 缩略图读不出来，记录照常写入', e)
    return null
  }
}
