import 'fake-indexeddb/auto'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { computed } from 'vue'

const readOriginal = vi.fn()
vi.mock('./originals', () => ({
  readOriginal: (...a: unknown[]) => readOriginal(...a),
  originalAbsPath: async (rel: string) => `/图库/Originals/${rel}`,
}))
// The host as the page meets it: file facts by path.
const host = { files: new Map<string, number>() }
vi.mock('../shell', async (importOriginal) => ({
  ...(await importOriginal<object>()),
  stat: async (path: string) => {
    const size = host.files.get(path)
    if (size === undefined) throw new Error('文件不存在')
    return { isFile: true, isDirectory: false, isSymlink: false, size, mtime: null, dev: 1, ino: 1 }
  },
}))

import {
  coverBlobOf,
  coverUrlOf,
  hasCoverImage,
  releaseAllCoverUrls,
  releaseCoverUrl,
} from './albumCovers'
import {
  dataUrlToBlob,
  displayUrlOf,
  hasImage,
  imageBytesOf,
  originalMimeOf,
  releaseAllThumbUrls,
  releaseThumbUrl,
  thumbBlobOf,
  thumbByteSizeOf,
  thumbMimeOf,
  thumbUrlOf,
  thumbUrlWhenReady,
} from './imageSources'
import { appDb, type PhotoRecord } from './db'
import { addPhotoRecords, moveInlineThumbs, thumbDb } from './photoThumbs'
import { photo } from './testing/testDb'

let live: Set<string>
let made: number

beforeEach(() => {
  live = new Set()
  made = 0
  vi.spyOn(URL, 'createObjectURL').mockImplementation(() => {
    const url = `blob:test/${++made}`
    live.add(url)
    return url
  })
  vi.spyOn(URL, 'revokeObjectURL').mockImplementation((url: string) => {
    live.delete(url)
  })
  readOriginal.mockReset()
})

afterEach(() => {
  releaseAllThumbUrls()
  releaseAllCoverUrls()
  vi.restoreAllMocks()
})

const blob = (text = 'x', type = 'image/jpeg') => new Blob([text], { type })

describe('record facts', () => {
  it.each([
    [{ thumb: blob() }, true],
    [{ url: 'data:image/png;base64,AA' }, true],
    [{ url: '' }, false],
    [{}, false],
    [null, false],
    ['x', false],
  ])('hasImage(%j) = %s', (rec, yes) => {
    expect(hasImage(rec)).toBe(yes)
  })

  it.each([
    [{ thumb: blob('x', 'image/png') }, 'image/png'],
    [{ thumb: blob('x', '') }, 'image/jpeg'],
    [{ url: 'data:image/jpg;base64,AA' }, 'image/jpeg'],
    [{ url: 'data:image/PNG;base64,AA' }, 'image/png'],
    [{ url: 'blob:xyz' }, 'image/jpeg'],
    [null, 'image/jpeg'],
  ])('thumbMimeOf(%j) = %s', (rec, mime) => {
    expect(thumbMimeOf(rec)).toBe(mime)
  })

  it.each([
    [{ thumb: blob('12345') }, 5],
    [{ url: 'data:image/png;base64,AAAA' }, 3],
    [{ url: ',AAAA' }, 0],
    [{ url: 'nocomma' }, 0],
    [{}, 0],
  ])('thumbByteSizeOf(%j) = %s', (rec, size) => {
    expect(thumbByteSizeOf(rec)).toBe(size)
  })

  it.each([
    ['ab/x.PNG', 'image/png'],
    ['ab/x.jpeg', 'image/jpeg'],
    ['ab/x.webp', 'image/webp'],
    ['ab/x.heic', 'image/gif'],
    ['', 'image/gif'],
  ])('originalMimeOf %j', (path, mime) => {
    expect(originalMimeOf({ original_path: path, thumb: blob('x', 'image/gif') })).toBe(mime)
  })
})

describe('thumbnail URL caches', () => {
  it('reuses the URL of a record and renews it when its thumb changes', () => {
    const rec = { id: 7, thumb: blob() }
    const first = thumbUrlOf(rec)
    expect(thumbUrlOf({ ...rec })).toBe(first)
    const changed = { id: 7, thumb: blob('y') }
    const second = thumbUrlOf(changed)
    expect(second).not.toBe(first)
    expect(live.has(first)).toBe(false)
    expect(live.has(second)).toBe(true)
  })

  it('keeps a renewed URL alive while an image on the page still shows it', () => {
    vi.useFakeTimers()
    const img = { src: '', currentSrc: '' }
    vi.stubGlobal('document', { images: [img] })
    try {
      const first = thumbUrlOf({ id: 8, thumb: blob() })
      img.src = first
      // the record was read again (for example after its albums changed): a new Blob
      const second = thumbUrlOf({ id: 8, thumb: blob('again') })
      expect(live.has(first)).toBe(true)
      vi.advanceTimersByTime(2000)
      expect(live.has(first)).toBe(true)
      img.src = second
      vi.advanceTimersByTime(2000)
      expect(live.has(first)).toBe(false)
      expect(live.has(second)).toBe(true)
    } finally {
      vi.unstubAllGlobals()
      vi.useRealTimers()
    }
  })

  it('moves a URL from the Blob cache to the id cache unchanged', () => {
    const b = blob()
    const draft = thumbUrlOf({ thumb: b })
    expect(thumbUrlOf({ thumb: b })).toBe(draft)
    expect(thumbUrlOf({ id: 3, thumb: b })).toBe(draft)
    expect(made).toBe(1)
    // the Blob cache gave it up: a later id-less look-up makes a new one
    expect(thumbUrlOf({ thumb: b })).not.toBe(draft)
  })

  it('answers the stored url for older records, "" for anything else', () => {
    expect(thumbUrlOf({ id: 1, url: 'data:image/png;base64,AA' })).toBe('data:image/png;base64,AA')
    expect(thumbUrlOf({ id: 1, url: 5 })).toBe('')
    expect(thumbUrlOf(null)).toBe('')
  })

  it('releases one record, by record or id, and everything at once', () => {
    const a = thumbUrlOf({ id: 1, thumb: blob() })
    const b = thumbUrlOf({ id: 2, thumb: blob() })
    const draftBlob = blob()
    const c = thumbUrlOf({ thumb: draftBlob })
    releaseThumbUrl(1)
    expect(live.has(a)).toBe(false)
    releaseThumbUrl({ thumb: draftBlob })
    expect(live.has(c)).toBe(false)
    expect(live.has(b)).toBe(true)
    thumbUrlOf({ thumb: blob() })
    releaseAllThumbUrls()
    expect(live.size).toBe(0)
  })

  it('answers "" where object URLs are missing', () => {
    vi.stubGlobal('URL', { createObjectURL: undefined })
    expect(thumbUrlOf({ id: 1, thumb: blob() })).toBe('')
    releaseThumbUrl(1)
    vi.unstubAllGlobals()
  })
})

describe('Blobs and bytes of a record', () => {
  it('reads data URLs and refuses other texts', async () => {
    const b = await dataUrlToBlob('data:image/png;base64,AAEC')
    expect(b && Array.from(new Uint8Array(await b.arrayBuffer()))).toEqual([0, 1, 2])
    expect(await dataUrlToBlob('http://example.com/x.png')).toBeNull()
    await expect(dataUrlToBlob('data:image/png;base64,%%%')).rejects.toThrow('读取图片 dataURL 失败')
  })

  it('gives null for a blob: URL that cannot be fetched', async () => {
    expect(await thumbBlobOf({ url: 'BLOB:nowhere/1' })).toBeNull()
    expect(await thumbBlobOf({ url: 'file:///x' })).toBeNull()
    expect(await thumbBlobOf({})).toBeNull()
  })

  it.each([
    ['the original copy', new Uint8Array([9, 9]), { original_path: 'ab/c.jpg', thumb: blob('t') }, [9, 9]],
    ['the thumbnail when the copy is missing', null, { original_path: 'ab/c.jpg', thumb: blob('t') }, [116]],
    ['the thumbnail when the copy is empty', new Uint8Array(0), { original_path: 'ab/c.jpg', thumb: blob('t') }, [116]],
    ['the data URL', null, { url: 'data:image/png;base64,AAE=' }, [0, 1]],
    ['nothing', null, {}, null],
  ])('imageBytesOf takes %s', async (_label, original, rec, bytes) => {
    readOriginal.mockResolvedValue(original)
    const out = await imageBytesOf(rec)
    expect(out && Array.from(out)).toEqual(bytes)
  })
})

describe('displayUrlOf', () => {
  it('shows the original as its own URL that the caller releases', async () => {
    readOriginal.mockResolvedValue(new Uint8Array([1, 2]))
    const shown = await displayUrlOf({ id: 1, original_path: 'ab/c.png', thumb: blob() })
    expect(shown.isOriginal).toBe(true)
    expect(readOriginal).toHaveBeenCalledWith('ab/c.png', { silent: true })
    expect(live.has(shown.url)).toBe(true)
    shown.release()
    expect(live.has(shown.url)).toBe(false)
  })

  it('falls back to the cached thumbnail URL, whose release leaves it valid', async () => {
    readOriginal.mockResolvedValue(null)
    const rec = { id: 1, original_path: 'ab/c.png', thumb: blob() }
    const shown = await displayUrlOf(rec)
    expect(shown).toMatchObject({ isOriginal: false, url: thumbUrlOf(rec) })
    shown.release()
    expect(live.has(shown.url)).toBe(true)
  })

  describe('an original the host streams', () => {
    const hash = 'ab' + '0'.repeat(62)
    beforeEach(() => {
      host.files.clear()
    })

    it.each([
      ['a PNG', 'png', 10, 'streamed'],
      ['a GIF', 'gif', 10, 'streamed'],
      ['an empty file', 'png', 0, 'thumbnail'],
      ['a missing file', 'png', undefined, 'thumbnail'],
      ['a format WebKit cannot show', 'tiff', 10, 'thumbnail'],
    ])('shows %s original as %s', async (_label, ext, size, want) => {
      readOriginal.mockResolvedValue(null)
      const rel = `ab/${hash}.${ext}`
      if (size !== undefined) host.files.set(`/图库/Originals/${rel}`, size)
      const rec = { id: 7, original_path: rel, thumb: blob() }
      const shown = await displayUrlOf(rec)
      if (want === 'streamed') {
        expect(shown).toMatchObject({ isOriginal: true, url: `moravel://localhost/__fs/${encodeURIComponent('图库')}/Originals/${rel}` })
        expect(readOriginal).not.toHaveBeenCalled()
        expect(made).toBe(0)
      } else {
        expect(shown).toMatchObject({ isOriginal: false, url: thumbUrlOf(rec) })
      }
      shown.release()
    })
  })

  it('does not read the original when not preferred', async () => {
    const shown = await displayUrlOf({ id: 2, original_path: 'ab/c.png', thumb: blob() }, { preferOriginal: false })
    expect(shown.isOriginal).toBe(false)
    expect(readOriginal).not.toHaveBeenCalled()
  })
})

describe('album covers', () => {
  const preset = 'linear-gradient(135deg, #FF9A9E 0%, #FECFEF 100%)'

  it('caches the cover URL per album and renews it on a new Blob', () => {
    const a = { id: 9, thumb: blob() }
    const url = coverUrlOf(a)
    expect(coverUrlOf({ ...a })).toBe(url)
    const renewed = coverUrlOf({ id: 9, thumb: blob('z') })
    expect(renewed).not.toBe(url)
    expect(live.has(url)).toBe(false)
    releaseCoverUrl({ id: 9 })
    expect(live.has(renewed)).toBe(false)
    coverUrlOf({ id: 10, thumb: blob() })
    releaseAllCoverUrls()
    expect(live.size).toBe(0)
  })

  it('knows whether an album has an image and gives its Blob', async () => {
    expect(hasCoverImage({ thumb: blob() })).toBe(true)
    expect(hasCoverImage({ cover: 'DATA:image/png;base64,AA' })).toBe(true)
    expect(hasCoverImage({ cover: preset })).toBe(false)
    expect(await coverBlobOf({ cover: preset })).toBeNull()
    expect((await coverBlobOf({ cover: 'data:image/png;base64,AAE=' }))?.size).toBe(2)
  })
})

describe('thumbnails kept in the thumbnail database', () => {
  afterEach(async () => {
    await Promise.all([appDb.photos.clear(), thumbDb.thumbs.clear()])
  })

  it('a tile asks, shows nothing until the thumbnail arrives, then updates by itself', async () => {
    const [id] = await addPhotoRecords([{ ...photo(1, 'a'), thumb: blob('abc') } as PhotoRecord])
    const rec = (await appDb.photos.get(id))!
    expect(rec.thumb).toBeUndefined()
    const shown = computed(() => thumbUrlOf(rec))
    expect(shown.value).toBe('')
    await vi.waitFor(() => expect(shown.value).toMatch(/^blob:test\//))
    expect([hasImage(rec), thumbByteSizeOf(rec), thumbMimeOf(rec)]).toEqual([true, 3, 'image/jpeg'])
    expect(await (await thumbBlobOf(rec))?.text()).toBe('abc')
  })

  it('a record without a thumbnail anywhere gives "" and no image', async () => {
    const [id] = await addPhotoRecords([photo(1, 'none')])
    const rec = (await appDb.photos.get(id))!
    const shown = computed(() => thumbUrlOf(rec))
    expect(shown.value).toBe('')
    await new Promise((r) => setTimeout(r, 20))
    expect([shown.value, hasImage(rec), await thumbBlobOf(rec)]).toEqual(['', false, null])
  })

  it('a record read before its thumbnail moved switches to the moved copy', async () => {
    const id = (await appDb.photos.add({ ...photo(1, 'old'), thumb: blob('old shape') } as PhotoRecord)) as number
    const before = (await appDb.photos.get(id))!
    const shown = computed(() => thumbUrlOf(before))
    const inlineUrl = shown.value
    expect(inlineUrl).toMatch(/^blob:test\//)
    await moveInlineThumbs()
    await vi.waitFor(() => expect(shown.value).not.toBe(inlineUrl))
    expect(shown.value).toMatch(/^blob:test\//)
    expect(await (await thumbBlobOf(before))?.text()).toBe('old shape')
  })

  it('thumbUrlWhenReady waits for a thumbnail not read yet', async () => {
    const [id] = await addPhotoRecords([{ ...photo(1, 'a'), thumb: blob('abc') } as PhotoRecord])
    const rec = (await appDb.photos.get(id))!
    const url = await thumbUrlWhenReady(rec)
    expect(url).toMatch(/^blob:test\//)
    expect(thumbUrlOf(rec)).toBe(url)
  })

  it('displayUrlOf reads a thumbnail that no tile has asked for yet', async () => {
    readOriginal.mockResolvedValue(null)
    const [id] = await addPhotoRecords([{ ...photo(1, 'a'), thumb: blob('abc') } as PhotoRecord])
    const shown = await displayUrlOf((await appDb.photos.get(id))!)
    expect(shown.isOriginal).toBe(false)
    expect(live.has(shown.url)).toBe(true)
    shown.release()
    expect(live.has(shown.url)).toBe(false)
  })
})
