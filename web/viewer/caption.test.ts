import { describe, expect, it } from 'vitest'
import { captionLines, captionText, captionView, createTypewriter, glyphJitter, type TypewriterClock } from './caption'

/** A clock that records the delays asked for and runs timers on demand. */
function fakeClock() {
  const delays: number[] = []
  let next: (() => void) | null = null
  const clock: TypewriterClock = {
    setTimer(fn, ms) {
      delays.push(ms)
      next = fn
      return delays.length
    },
    clearTimer() {
      next = null
    },
  }
  const runAll = () => {
    while (next) {
      const fn = next
      next = null
      fn()
    }
  }
  return { clock, delays, runAll }
}

function typeOut(text: string, random: () => number) {
  const { clock, delays, runAll } = fakeClock()
  const counts: number[] = []
  const tw = createTypewriter({ clock, random, reducedMotion: () => false, onType: (n) => counts.push(n) })
  tw.start(text)
  runAll()
  return { delays, counts, tw }
}

describe('typewriter', () => {
  it.each([
    // text, random, delays after the start delay
    ['一二三四五六七八九十', 0, 58],
    ['一二三四五六七八九十', 1, 87],
    ['字'.repeat(100), 0, 20],
    ['字'.repeat(100), 1, 30],
  ])('types %s with random %d after %d ms a character', (text, r, each) => {
    const { delays, counts } = typeOut(text, () => r)
    expect(delays[0]).toBe(320)
    expect(delays.slice(1)).toEqual(Array(text.length - 1).fill(each))
    expect(counts.at(-1)).toBe(text.length)
  })

  it('waits 190 ms more after punctuation and 170 ms after a line feed', () => {
    const { delays } = typeOut('春，夏\n秋冬一二三四', () => 0)
    // 10 units: base 58
    expect(delays).toEqual([320, 58, 58 + 190, 58, 170, 58, 58, 58, 58, 58])
  })

  it('types an emoji or a rare character as one whole glyph', () => {
    const text = '合影😀𠀋！'
    const { counts } = typeOut(text, () => 0)
    expect(counts).toEqual([0, 1, 2, 4, 6, 7])
    for (const n of counts) {
      const shown = captionView([{ key: 'event', value: text }], n)[0].typed
      expect(shown.join('')).toBe(text.slice(0, n))
      expect(shown.every((g) => !/^[\uD800-\uDFFF]$/.test(g))).toBe(true)
    }
  })

  it('shows the whole caption at once with reduced motion', () => {
    const { clock, delays } = fakeClock()
    let count = -1
    createTypewriter({ clock, reducedMotion: () => true, onType: (n) => (count = n) }).start('海边')
    expect(count).toBe(2)
    expect(delays).toEqual([])
  })
})

describe('caption lines', () => {
  const clean = (v: unknown) => String(v ?? '').trim().replace(/\//g, '-')

  it('keeps the notes that are set, in order, falling back to the older note object', () => {
    const lines = captionLines({ date: ' 2024/05/01 ', people: '', event: '', note: { people: ' 小王 ', location: '' } }, clean)
    expect(lines).toEqual([
      { key: 'date', value: '2024-05-01' },
      { key: 'people', value: '小王' },
    ])
    expect(captionLines({ event: '毕业' }, clean)).toEqual([{ key: 'event', value: '毕业' }])
    expect(captionLines(null, clean)).toEqual([])
  })

  it('types line by line with the pen on the line being typed', () => {
    const lines = [
      { key: 'date', value: '2024' },
      { key: 'event', value: '毕业' },
    ] as const
    expect(captionText(lines)).toBe('2024\n毕业')
    const at = (n: number) => captionView(lines, n).map((l) => [l.typed.join(''), l.active])
    expect(at(0)).toEqual([['', true], ['', false]])
    expect(at(4)).toEqual([['2024', true], ['', false]])
    expect(at(6)).toEqual([['2024', false], ['毕', true]])
    expect(at(99)).toEqual([['2024', false], ['毕业', true]])
  })
})

describe('glyphJitter', () => {
  it('is steady for the same glyph at the same place and none for blanks', () => {
    expect(glyphJitter('春', 2, 'event')).toBe(glyphJitter('春', 2, 'event'))
    expect(glyphJitter('春', 2, 'event')).not.toBe(glyphJitter('春', 3, 'event'))
    for (const ch of ['', ' ', '\n', '\u3000']) expect(glyphJitter(ch, 0, 'date')).toBeNull()
  })

  it.each([
    ['7', 0.98, 1.02, 0.8],
    ['春', 0.96, 1.04, 1.3],
  ])('keeps %s within its size and tilt', (ch, lo, hi, tilt) => {
    for (let i = 0; i < 40; i++) {
      const style = glyphJitter(ch, i, 'date')!
      const m = /font-size: ([\d.]+)em; transform: translateY\((-?[\d.]+)px\) rotate\((-?[\d.]+)deg\)/.exec(style)!
      expect(+m[1]).toBeGreaterThanOrEqual(lo)
      expect(+m[1]).toBeLessThanOrEqual(hi)
      expect(Math.abs(+m[2])).toBeLessThanOrEqual(0.7)
      expect(Math.abs(+m[3])).toBeLessThanOrEqual(tilt)
    }
  })
})
