// Order of the slideshow: a shuffled deck that shows every photo once per
// cycle, never starts a new cycle with the photo just shown, and can walk
// back through what was shown. The random source is injectable for tests.

export type RandomSource = () => number

export interface DeckPhoto {
  id?: unknown
  hash?: unknown
  original_path?: unknown
}

export type SlideTransition = 'fade' | 'kenburns' | 'next' | 'prev'
export type TransitionRequest = SlideTransition | 'auto'

export interface SlideDeck<T> {
  readonly total: number
  readonly current: T | null
  readonly canAdvance: boolean
  start(): T | null
  advance(): T | null
  back(): T | null
  peek(): T | null
}

/** The photo's id as text; "" when it has none. */
export function photoKeyOf(photo: DeckPhoto | null | undefined): string {
  const id = photo?.id
  return id === undefined || id === null ? '' : String(id)
}

/** Photos in order, skipping those without an id or with one already seen. */
export function dedupeById<T extends DeckPhoto>(list: readonly T[]): T[] {
  const seen = new Set<string>()
  const out: T[] = []
  for (const photo of list) {
    const key = photoKeyOf(photo)
    if (key === '' || seen.has(key)) continue
    seen.add(key)
    out.push(photo)
  }
  return out
}

/** Fisher–Yates from the last index down to 1. */
export function shuffleInPlace<T>(list: T[], random: RandomSource = Math.random): T[] {
  for (let i = list.length - 1; i >= 1; i--) {
    const j = Math.floor(random() * (i + 1))
    if (j !== i) [list[i], list[j]] = [list[j], list[i]]
  }
  return list
}

/** A shuffled copy whose first photo is not the one with `avoidId` (when another exists). */
export function shuffleAvoiding<T extends DeckPhoto>(
  list: readonly (T | null | undefined)[],
  avoidId: unknown,
  random: RandomSource = Math.random,
): T[] {
  const photos = shuffleInPlace(dedupeById(list.filter((p): p is T => !!p)), random)
  if (photos.length < 2) return photos
  if (avoidId !== undefined && avoidId !== null && avoidId !== '') {
    const avoid = String(avoidId)
    if (photoKeyOf(photos[0]) === avoid) {
      const other = photos.findIndex((p) => photoKeyOf(p) !== avoid)
      if (other > 0) [photos[0], photos[other]] = [photos[other], photos[0]]
    }
  }
  return photos
}

export function createSlideDeck<T extends DeckPhoto>(
  list: readonly (T | null | undefined)[],
  random: RandomSource = Math.random,
): SlideDeck<T> {
  const photos = dedupeById(list.filter((p): p is T => !!p))
  let cycle: T[] = []
  let history: T[] = []
  let current: T | null = null

  function advance(): T | null {
    if (cycle.length === 0) cycle = shuffleAvoiding(photos, current ? photoKeyOf(current) : null, random)
    const next = cycle.shift()
    if (!next) return null
    if (current) history.push(current)
    current = next
    return current
  }

  return {
    get total() {
      return photos.length
    },
    get current() {
      return current
    },
    get canAdvance() {
      return photos.length > 1
    },
    start() {
      cycle = shuffleAvoiding(photos, null, random)
      current = null
      history = []
      return advance()
    },
    advance,
    back() {
      if (history.length > 0) {
        if (current) cycle.unshift(current)
        current = history.pop() ?? null
      }
      return current
    },
    peek() {
      return cycle[0] ?? null
    },
  }
}

/** Cache key of a slide: its id, else its hash, else its original path; "" when none. */
export function slideKey(photo: DeckPhoto | null | undefined): string {
  if (!photo) return ''
  const id = photoKeyOf(photo)
  if (id !== '') return 'id:' + id
  if (typeof photo.hash === 'string' && photo.hash) return 'hash:' + photo.hash
  if (typeof photo.original_path === 'string' && photo.original_path) return 'path:' + photo.original_path
  return ''
}

/** The transition of a slide; the automatic advance lets chance pick one. */
export function pickTransition(request: TransitionRequest | string, random: RandomSource = Math.random): SlideTransition {
  if (request === 'fade' || request === 'next' || request === 'prev') return request
  const r = random()
  if (r < 0.42) return 'fade'
  if (r < 0.72) return 'kenburns'
  return random() < 0.5 ? 'next' : 'prev'
}

/** The Ken Burns variant, 0 to 3. */
export function pickKenBurnsVariant(random: RandomSource = Math.random): number {
  return Math.min(3, Math.max(0, Math.floor(random() * 4)))
}

/** Milliseconds between slides: a number above 0, else 5000. */
export function slideInterval(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : 5000
}
