// The slideshow's handwritten caption: the photo's notes as lines, typed out
// one glyph at a time. Lengths and delays count UTF-16 units, but the typed
// count always moves by a whole code point, so an emoji or a rare character
// is never shown as half a surrogate pair.
import type { RandomSource } from './slideDeck'

export type CaptionKey = 'date' | 'location' | 'people' | 'event'

export interface CaptionLine {
  key: CaptionKey
  value: string
}

export interface CaptionPhoto {
  date?: unknown
  location?: unknown
  people?: unknown
  event?: unknown
  note?: unknown
}

export const TYPE_START_DELAY_MS = 320
export const LINE_FEED_DELAY_MS = 170
export const PUNCTUATION_EXTRA_MS = 190
const PUNCTUATION = '，。、；：！？,.!?;:'

const trimmed = (v: unknown): string => (typeof v === 'string' ? v.trim() : '')

/** The photo's note field, else the same field of its older `note` object. */
export function noteFieldOf(photo: CaptionPhoto | null | undefined, field: CaptionKey): string {
  if (!photo) return ''
  const own = trimmed(photo[field])
  if (own) return own
  const legacy = photo.note
  return legacy && typeof legacy === 'object' ? trimmed((legacy as Record<string, unknown>)[field]) : ''
}

/** Date, location, people and event lines of the photo; empty ones left out. */
export function captionLines(photo: CaptionPhoto | null | undefined, cleanDate: (v: unknown) => string): CaptionLine[] {
  if (!photo) return []
  const lines: CaptionLine[] = [
    { key: 'date', value: cleanDate(noteFieldOf(photo, 'date')) },
    { key: 'location', value: noteFieldOf(photo, 'location') },
    { key: 'people', value: noteFieldOf(photo, 'people') },
    { key: 'event', value: noteFieldOf(photo, 'event') },
  ]
  return lines.filter((l) => l.value !== '')
}

export function captionText(lines: readonly CaptionLine[]): string {
  return lines.map((l) => l.value).join('\n')
}

/** Delay after typing `ch` in a text of `length` UTF-16 units. */
export function typeDelay(ch: string, length: number, random: RandomSource = Math.random): number {
  if (ch === '\n') return LINE_FEED_DELAY_MS
  const base = Math.min(58, Math.max(20, 1100 / Math.max(length, 1)))
  const delay = base + random() * base * 0.5
  return PUNCTUATION.includes(ch) ? delay + PUNCTUATION_EXTRA_MS : delay
}

/** The code point starting at `index`, as a string of one or two UTF-16 units. */
export function codePointAt(text: string, index: number): string {
  const cp = text.codePointAt(index)
  return cp === undefined ? '' : String.fromCodePoint(cp)
}

export interface CaptionLineView extends CaptionLine {
  /** Every glyph of the value (the ghost layer). */
  glyphs: string[]
  /** The glyphs typed so far. */
  typed: string[]
  active: boolean
}

/** What each line shows after `typedCount` units; the active line is where the pen is. */
export function captionView(lines: readonly CaptionLine[], typedCount: number): CaptionLineView[] {
  let remaining = typedCount
  let activeIndex = lines.length - 1
  for (let i = 0; i < lines.length; i++) {
    if (remaining <= lines[i].value.length) {
      activeIndex = i
      break
    }
    remaining -= lines[i].value.length + 1
  }
  let offset = 0
  return lines.map((line, i) => {
    const shown = Math.max(0, typedCount - offset)
    offset += line.value.length + 1
    return {
      ...line,
      glyphs: Array.from(line.value),
      typed: Array.from(line.value.slice(0, shown)),
      active: i === activeIndex,
    }
  })
}

/** Steadily varied size, tilt and lift of one glyph, the same for the same glyph at the same place. */
export function glyphJitter(ch: string, index: number, lineKey?: string): string | null {
  if (!ch || ch === '\n' || /^\s+$/.test(ch)) return null
  const seed = (ch.codePointAt(0) ?? 0) * 31 + index * 17 + (lineKey ? lineKey.charCodeAt(0) * 131 : 0)
  const rnd = (k: number) => {
    const x = Math.sin(seed * 12.9898 + k * 78.233) * 43758.5453
    return x - Math.floor(x)
  }
  const digit = /^[0-9]$/.test(ch)
  const size = digit ? 0.98 + rnd(1) * 0.04 : 0.96 + rnd(1) * 0.08
  const rotate = (rnd(2) - 0.5) * (digit ? 1.6 : 2.6)
  const lift = (rnd(3) - 0.5) * 1.4
  return `font-size: ${size.toFixed(3)}em; transform: translateY(${lift.toFixed(2)}px) rotate(${rotate.toFixed(2)}deg)`
}

export interface TypewriterClock {
  setTimer(fn: () => void, ms: number): unknown
  clearTimer(handle: unknown): void
}

export interface Typewriter {
  start(text: string): void
  stop(): void
  readonly typedCount: number
}

/** Types `text` step by step; `onType` receives the new count after every step. */
export function createTypewriter(opts: {
  clock: TypewriterClock
  random?: RandomSource
  reducedMotion: () => boolean
  onType: (count: number) => void
}): Typewriter {
  const random = opts.random ?? Math.random
  let timer: unknown = null
  let text = ''
  let count = 0

  function stop() {
    if (timer !== null) opts.clock.clearTimer(timer)
    timer = null
  }

  function set(n: number) {
    count = n
    opts.onType(n)
  }

  function step() {
    timer = null
    if (count >= text.length) return
    const ch = codePointAt(text, count)
    set(count + ch.length)
    if (count >= text.length) return
    timer = opts.clock.setTimer(step, typeDelay(ch, text.length, random))
  }

  return {
    start(next) {
      stop()
      text = next
      set(0)
      if (!text) return
      if (opts.reducedMotion()) {
        set(text.length)
        return
      }
      timer = opts.clock.setTimer(step, TYPE_START_DELAY_MS)
    },
    stop,
    get typedCount() {
      return count
    },
  }
}
