// The slideshow's high-resolution display copies of one show: at most three
// held (never evicting the current photo's), one shared build per slide,
// failures remembered until the next clearing, and every result of an older
// generation released at once. Copies are built one after another, and a
// photo that is neither shown nor next by its turn is skipped (not marked
// failed), so a slow machine never piles up work for slides long gone.
// Object URLs leave 1.5 s after eviction, so a transition in progress keeps
// its picture.
import { slideKey, type DeckPhoto } from './slideDeck'

export const HD_CACHE_SIZE = 3
export const URL_REVOKE_DELAY_MS = 1500

export interface HdEntry {
  url: string
}

export interface HdCopyDeps<P extends DeckPhoto> {
  isOpen(): boolean
  /** Slide key of the photo being shown ("" when none). */
  currentKey(): string
  /** Builds a copy; `stillValid` turns false once the copies were cleared or the show closed. */
  build(photo: P, stillValid: () => boolean): Promise<HdEntry | null>
  /** The photo is still worth a copy when its turn comes (it is shown or next). */
  wanted(photo: P): boolean
  /** Shows a copy of the current photo. */
  show(url: string): void
  revoke(url: string): void
  log(text: string, path: string, error: unknown): void
  setTimer(fn: () => void, ms: number): unknown
  clearTimer(handle: unknown): void
}

export interface HdCopies<P extends DeckPhoto> {
  /** The cached copy's URL (marked most recently used), or "". */
  cachedUrl(photo: P | null | undefined): string
  ensure(photo: P | null | undefined, apply: boolean): Promise<void>
  clear(immediate: boolean): void
  /**
   * The shown image failed to load. False for an image that is no longer the
   * shown one; otherwise a failing copy is dropped and marked failed, and the
   * caller falls back to the light copy.
   */
  imageFailed(photo: P | null | undefined, failedSrc: string, shownSrc: string): boolean
  readonly generation: number
  /** Cached keys, least recently used first. */
  keys(): string[]
}

export const HD_FAILED_TEXT = '放映高清副本生成失败，继续使用轻量副本'

export function createHdCopies<P extends DeckPhoto>(deps: HdCopyDeps<P>): HdCopies<P> {
  const cache = new Map<string, HdEntry>()
  const inFlight = new Map<string, Promise<HdEntry | null>>()
  const failed = new Set<string>()
  const pendingRevokes = new Map<string, unknown>()
  let generation = 0
  /** The end of the line of builds. */
  let queue: Promise<unknown> = Promise.resolve()
  const SKIPPED = Symbol('skipped')

  function revokeLater(url: string) {
    const old = pendingRevokes.get(url)
    if (old !== undefined) deps.clearTimer(old)
    pendingRevokes.set(
      url,
      deps.setTimer(() => {
        pendingRevokes.delete(url)
        deps.revoke(url)
      }, URL_REVOKE_DELAY_MS),
    )
  }

  function revokeNow(url: string) {
    const old = pendingRevokes.get(url)
    if (old !== undefined) deps.clearTimer(old)
    pendingRevokes.delete(url)
    deps.revoke(url)
  }

  function touch(key: string): HdEntry | undefined {
    const entry = cache.get(key)
    if (entry) {
      cache.delete(key)
      cache.set(key, entry)
    }
    return entry
  }

  function store(key: string, entry: HdEntry) {
    const old = cache.get(key)
    if (old && old.url !== entry.url) revokeLater(old.url)
    cache.delete(key)
    cache.set(key, entry)
    const current = deps.currentKey()
    while (cache.size > HD_CACHE_SIZE) {
      const oldest = cache.keys().next().value as string
      if (oldest === current) {
        touch(oldest)
        if (cache.keys().next().value === oldest) break
        continue
      }
      const evicted = cache.get(oldest)
      cache.delete(oldest)
      if (evicted) revokeLater(evicted.url)
    }
  }

  function start(photo: P, key: string): Promise<HdEntry | null> {
    const gen = generation
    const current = () => gen === generation
    const stillValid = () => current() && deps.isOpen()
    const turn = () => (stillValid() && deps.wanted(photo) ? deps.build(photo, stillValid) : SKIPPED)
    const promise: Promise<HdEntry | null> = queue
      .then<HdEntry | null | typeof SKIPPED>(turn)
      .then(
        (entry) => {
          if (entry === SKIPPED) return null
          if (!entry) {
            if (current()) failed.add(key)
            return null
          }
          if (!current()) {
            deps.revoke(entry.url)
            return null
          }
          store(key, entry)
          return entry
        },
        (error) => {
          deps.log(HD_FAILED_TEXT, String(photo.original_path ?? ''), error)
          if (current()) failed.add(key)
          return null
        },
      )
      .finally(() => {
        if (inFlight.get(key) === promise) inFlight.delete(key)
      })
    inFlight.set(key, promise)
    queue = promise
    return promise
  }

  return {
    cachedUrl(photo) {
      const key = slideKey(photo)
      return (key && touch(key)?.url) || ''
    },
    async ensure(photo, apply) {
      if (!photo || !deps.isOpen()) return
      const key = slideKey(photo)
      if (!key || failed.has(key)) return
      const cached = touch(key)
      if (cached) {
        if (apply && deps.currentKey() === key) deps.show(cached.url)
        return
      }
      if (typeof photo.original_path !== 'string' || !photo.original_path) {
        failed.add(key)
        return
      }
      const promise = inFlight.get(key) ?? start(photo, key)
      if (!apply) return
      const entry = await promise
      if (!entry || !deps.isOpen() || deps.currentKey() !== key) return
      const held = cache.get(key)
      if (held && held.url === entry.url) deps.show(entry.url)
    },
    clear(immediate) {
      generation++
      for (const { url } of cache.values()) {
        if (immediate) revokeNow(url)
        else revokeLater(url)
      }
      cache.clear()
      if (immediate) for (const url of [...pendingRevokes.keys()]) revokeNow(url)
      inFlight.clear()
      failed.clear()
    },
    imageFailed(photo, failedSrc, shownSrc) {
      if (photo && failedSrc !== shownSrc) return false
      const key = slideKey(photo)
      const entry = key ? cache.get(key) : undefined
      if (entry && entry.url === shownSrc) {
        cache.delete(key)
        revokeLater(entry.url)
        failed.add(key)
      }
      return true
    },
    get generation() {
      return generation
    },
    keys() {
      return [...cache.keys()]
    },
  }
}
