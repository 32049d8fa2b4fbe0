// Album cover images: a thumbnail Blob with its own cached object URL, or an
// older inline data URL, or a preset CSS background.
import { dataUrlToBlob, objectUrlsAvailable } from './imageSources'

export interface AlbumLike {
  id?: string | number | null
  thumb?: unknown
  cover?: unknown
}

const coverUrls = new Map<string, { blob: Blob; url: string }>()

function isDataImage(v: unknown): v is string {
  return typeof v === 'string' && /^data:image\//i.test(v)
}

function isBlob(v: unknown): v is Blob {
  return typeof Blob !== 'undefined' && v instanceof Blob
}

export function hasCoverImage(album: unknown): boolean {
  if (typeof album !== 'object' || album === null) return false
  const a = album as AlbumLike
  return isBlob(a.thumb) || isDataImage(a.cover)
}

export function coverUrlOf(album: unknown): string {
  if (typeof album !== 'object' || album === null) return ''
  const a = album as AlbumLike
  if (isBlob(a.thumb)) {
    // Stored albums always have an id; one without has nothing to key a cached URL by.
    if (!objectUrlsAvailable() || a.id === undefined || a.id === null) return ''
    const key = String(a.id)
    const cached = coverUrls.get(key)
    if (cached && cached.blob === a.thumb) return cached.url
    if (cached) URL.revokeObjectURL(cached.url)
    const url = URL.createObjectURL(a.thumb)
    coverUrls.set(key, { blob: a.thumb, url })
    return url
  }
  return isDataImage(a.cover) ? a.cover : ''
}

export function releaseCoverUrl(albumOrId: unknown): void {
  const id = typeof albumOrId === 'object' && albumOrId !== null ? (albumOrId as AlbumLike).id : albumOrId
  if (id === undefined || id === null) return
  const cached = coverUrls.get(String(id))
  if (!cached) return
  if (objectUrlsAvailable()) URL.revokeObjectURL(cached.url)
  coverUrls.delete(String(id))
}

export function releaseAllCoverUrls(): void {
  if (objectUrlsAvailable()) for (const { url } of coverUrls.values()) URL.revokeObjectURL(url)
  coverUrls.clear()
}

export async function coverBlobOf(album: unknown): Promise<Blob | null> {
  if (typeof album !== 'object' || album === null) return null
  const a = album as AlbumLike
  if (isBlob(a.thumb)) return a.thumb
  if (isDataImage(a.cover)) return dataUrlToBlob(a.cover)
  return null
}
