// The host's stage copies of the items, fetched as Blobs: the shown item's and
// its neighbours' are fetched ahead, and the last few are held so that
// stepping back and forth does not fetch them again.
import type { WorkshopItem } from './model'

const STAGE_COPIES_HELD = 4

/** The host's stage copy of an item (not a copy of the page's own), or "". */
export function hostStageCopyOf(it: WorkshopItem | null | undefined): string {
  return it && !it.displayBlob && it.displayUrl && !it.displayUrl.startsWith('blob:') ? it.displayUrl : ''
}

export function createStageCopies(fetchBlob: (url: string) => Promise<Blob> = fetchOk) {
  const copies = new Map<string, Promise<Blob>>()

  /** The copy at `url`, fetched now or earlier; a failed fetch is not held. */
  function get(url: string): Promise<Blob> {
    let copy = copies.get(url)
    if (copy) copies.delete(url)
    else {
      copy = fetchBlob(url)
      copy.catch(() => copies.delete(url))
    }
    copies.set(url, copy)
    while (copies.size > STAGE_COPIES_HELD) copies.delete(copies.keys().next().value as string)
    return copy
  }

  /** Starts fetching the host copies of these items that are not held yet. */
  function prefetch(items: ReadonlyArray<WorkshopItem | undefined>): void {
    for (const it of items) {
      const url = hostStageCopyOf(it)
      // a failed prefetch is fetched again when the item is shown
      if (url && !copies.has(url)) void get(url).catch(() => undefined)
    }
  }

  return { get, prefetch }
}

function fetchOk(url: string): Promise<Blob> {
  return fetch(url).then((res) => (res.ok ? res.blob() : Promise.reject(new Error(String(res.status)))))
}
