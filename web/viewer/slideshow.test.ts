import { afterEach, describe, expect, it, vi } from 'vitest'
import { createSlideDeck, pickTransition, shuffleAvoiding, slideInterval } from './slideDeck'
import { hdCopyEdge, hdCopySize } from './hdCopySize'
import { createHdCopies, URL_REVOKE_DELAY_MS, type HdCopyDeps } from './hdCopies'

/** A repeatable random source (linear congruential). */
function seeded(seed: number) {
  let s = seed >>> 0
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0
    return s / 2 ** 32
  }
}

const photos = [{ id: 1 }, { id: 2 }, { id: 3 }]

describe('slide deck', () => {
  it.each([1, 2, 3, 4, 5, 6, 7, 8, 9, 10])('shows each of 3 photos twice in 6 steps, never twice in a row (seed %i)', (seed) => {
    const deck = createSlideDeck(photos, seeded(seed))
    const shown = [deck.start()]
    for (let i = 1; i < 6; i++) shown.push(deck.advance())
    const ids = shown.map((p) => p?.id)
    for (const id of [1, 2, 3]) expect(ids.filter((x) => x === id)).toHaveLength(2)
    for (let i = 1; i < ids.length; i++) expect(ids[i]).not.toBe(ids[i - 1])
  })

  it('walks back and retraces the same photos going forward', () => {
    const deck = createSlideDeck(photos, seeded(42))
    const first = deck.start()
    expect(deck.back()).toBe(first)
    const a = deck.advance()
    const b = deck.advance()
    const c = deck.advance()
    expect(deck.back()).toBe(b)
    expect(deck.back()).toBe(a)
    expect(deck.advance()).toBe(b)
    expect(deck.advance()).toBe(c)
  })

  it('counts a photo listed twice once, skips empty entries, and peeks at the next', () => {
    const deck = createSlideDeck([{ id: 1 }, null, { id: 1 }, { id: 2 }, { id: undefined }], seeded(3))
    expect(deck.total).toBe(2)
    const first = deck.start()
    expect(deck.peek()).not.toBe(first)
    expect(deck.advance()?.id).not.toBe(first?.id)
    expect(createSlideDeck([{ id: 9 }]).canAdvance).toBe(false)
    expect(createSlideDeck([]).start()).toBeNull()
  })

  it('never starts a shuffle with the avoided photo when another exists', () => {
    for (let seed = 0; seed < 50; seed++) expect(shuffleAvoiding(photos, 2, seeded(seed))[0].id).not.toBe(2)
  })

  it.each([
    ['fade', [0.9], 'fade'],
    ['next', [0.1], 'next'],
    ['auto', [0.41], 'fade'],
    ['auto', [0.42], 'kenburns'],
    ['auto', [0.8, 0.4], 'next'],
    ['auto', [0.8, 0.6], 'prev'],
  ] as const)('transition for %s with draws %j is %s', (request, draws, want) => {
    const r = [...draws]
    expect(pickTransition(request, () => r.shift() ?? 0)).toBe(want)
  })

  it.each([[0, 5000], [-3, 5000], [NaN, 5000], ['800', 5000], [800, 800]])('interval %s → %i ms', (v, ms) => {
    expect(slideInterval(v)).toBe(ms)
  })
})

describe('hdCopySize', () => {
  it.each([
    // box, source, ratio → copy, fitted, capped
    [[1500, 800], [6000, 4000], 2, [3000, 2000], [1200, 800], false],
    [[1500, 800], [6000, 4000], 3, [3840, 2560], [1200, 800], true],
    [[3000, 2000], [8000, 8000], 3, [3464, 3464], [2000, 2000], true],
    [[1500, 800], [1200, 900], 1, [1334, 1000], [1067, 800], false],
  ])('box %j, source %j at ratio %i → %j', (box, src, ratio, copy, fitted, capped) => {
    const s = hdCopySize(box[0], box[1], src[0], src[1], ratio)
    expect([s.width, s.height]).toEqual(copy)
    expect([s.fittedWidth, s.fittedHeight]).toEqual(fitted)
    expect(s.capped).toBe(capped)
  })

  it.each([
    // box, proportions (a light copy), ratio → longest edge asked of the host
    [[1500, 800], [600, 400], 2, 3000],
    [[1500, 800], [400, 600], 2, 2000],
    [[1500, 800], [600, 400], 3, 3840],
    [[1500, 800], null, 1, 1875],
  ])('box %j with a picture shaped %j at ratio %i asks for %i px', (box, shape, ratio, edge) => {
    const p = shape ? { width: shape[0], height: shape[1] } : null
    expect(hdCopyEdge({ width: box[0], height: box[1] }, p, ratio)).toBe(edge)
  })

  it('takes nonsense as 1 and clamps the pixel ratio', () => {
    expect(hdCopySize(-1, NaN, 0, 'x', 9)).toMatchObject({ width: 4, height: 4, fittedWidth: 1 })
  })
})

describe('high-resolution copies', () => {
  afterEach(() => {
    vi.useRealTimers()
  })

  function setup() {
    vi.useFakeTimers()
    const state = { open: true, current: 'id:1', unwanted: new Set<number>() }
    const revoked: string[] = []
    const shown: string[] = []
    const builds: Array<{ key: string; resolve: (v: { url: string } | null) => void; valid: () => boolean }> = []
    const deps: HdCopyDeps<{ id: number; original_path?: string }> = {
      isOpen: () => state.open,
      currentKey: () => state.current,
      build: (photo, stillValid) =>
        new Promise((resolve) => builds.push({ key: 'id:' + photo.id, resolve, valid: stillValid })),
      wanted: (photo) => !state.unwanted.has(photo.id),
      show: (url) => shown.push(url),
      revoke: (url) => revoked.push(url),
      log: () => {},
      setTimer: (fn, ms) => setTimeout(fn, ms),
      clearTimer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
    }
    return { state, revoked, shown, builds, hd: createHdCopies(deps) }
  }
  const p = (id: number) => ({ id, original_path: `ab/${id}.jpg` })

  it('holds three copies, never evicts the current photo, and revokes evicted URLs 1.5 s later', async () => {
    const { state, revoked, builds, hd } = setup()
    for (const id of [1, 2, 3, 4]) {
      void hd.ensure(p(id), false)
      await vi.advanceTimersByTimeAsync(0)
      builds[builds.length - 1].resolve({ url: `blob:${id}` })
      await vi.advanceTimersByTimeAsync(0)
    }
    expect(hd.keys()).toEqual(['id:3', 'id:4', 'id:1'])
    expect(revoked).toEqual([])
    await vi.advanceTimersByTimeAsync(URL_REVOKE_DELAY_MS)
    expect(revoked).toEqual(['blob:2'])
    state.current = 'id:4'
    void hd.ensure(p(5), false)
    await vi.advanceTimersByTimeAsync(0)
    builds[builds.length - 1].resolve({ url: 'blob:5' })
    await vi.advanceTimersByTimeAsync(0)
    expect(hd.keys()).toEqual(['id:4', 'id:1', 'id:5'])
  })

  it('shares one build per slide and applies it when the photo is still current', async () => {
    const { shown, builds, hd } = setup()
    const a = hd.ensure(p(1), true)
    void hd.ensure(p(1), false)
    await vi.advanceTimersByTimeAsync(0)
    expect(builds).toHaveLength(1)
    builds[0].resolve({ url: 'blob:1' })
    await a
    expect(shown).toEqual(['blob:1'])
    expect(hd.cachedUrl(p(1))).toBe('blob:1')
  })

  it('revokes a copy that finishes after the show closed, and never shows it', async () => {
    const { state, shown, revoked, builds, hd } = setup()
    const a = hd.ensure(p(1), true)
    await vi.advanceTimersByTimeAsync(0)
    state.open = false
    hd.clear(false)
    expect(builds[0].valid()).toBe(false)
    builds[0].resolve({ url: 'blob:late' })
    await a
    expect(shown).toEqual([])
    expect(revoked).toEqual(['blob:late'])
    expect(hd.keys()).toEqual([])
  })

  it('marks a photo without an original, or a failed build, and does not try again', async () => {
    const { builds, hd } = setup()
    await hd.ensure({ id: 5 }, true)
    await hd.ensure({ id: 5 }, true)
    const a = hd.ensure(p(6), true)
    await vi.advanceTimersByTimeAsync(0)
    builds[0].resolve(null)
    await a
    await hd.ensure(p(6), true)
    expect(builds).toHaveLength(1)
  })

  it('builds one copy at a time and skips a photo no longer shown or next by its turn, without marking it failed', async () => {
    const { state, builds, hd } = setup()
    void hd.ensure(p(1), false)
    void hd.ensure(p(2), false)
    void hd.ensure(p(3), false)
    await vi.advanceTimersByTimeAsync(0)
    expect(builds.map((b) => b.key)).toEqual(['id:1'])
    state.unwanted.add(2)
    builds[0].resolve({ url: 'blob:1' })
    await vi.advanceTimersByTimeAsync(0)
    expect(builds.map((b) => b.key)).toEqual(['id:1', 'id:3'])
    builds[1].resolve({ url: 'blob:3' })
    state.unwanted.clear()
    void hd.ensure(p(2), false)
    await vi.advanceTimersByTimeAsync(0)
    expect(builds.map((b) => b.key)).toEqual(['id:1', 'id:3', 'id:2'])
  })

  it('drops a shown copy that fails to load and ignores errors of stale images', async () => {
    const { revoked, builds, hd } = setup()
    const a = hd.ensure(p(1), true)
    await vi.advanceTimersByTimeAsync(0)
    builds[0].resolve({ url: 'blob:1' })
    await a
    expect(hd.imageFailed(p(1), 'blob:old', 'blob:1')).toBe(false)
    expect(hd.imageFailed(p(1), 'blob:1', 'blob:1')).toBe(true)
    expect(hd.keys()).toEqual([])
    await vi.advanceTimersByTimeAsync(URL_REVOKE_DELAY_MS)
    expect(revoked).toEqual(['blob:1'])
    await hd.ensure(p(1), true)
    expect(builds).toHaveLength(1)
  })
})

describe('backdrop pixels', () => {
  it('tones like CSS saturate() and brightness(), and blurs without shifting an even field', async () => {
    const { tonePixels, blurPixels } = await import('./backdrop')
    const px = new Uint8ClampedArray([200, 100, 50, 255, 128, 128, 128, 255])
    tonePixels(px, 1, 0.5)
    expect([...px]).toEqual([100, 50, 25, 255, 64, 64, 64, 255])
    const grey = new Uint8ClampedArray([100, 100, 100, 255])
    tonePixels(grey, 1.85, 1)
    expect([...grey.slice(0, 3)].every((v) => Math.abs(v - 100) <= 1)).toBe(true)

    const w = 6
    const h = 4
    const even = new Uint8ClampedArray(w * h * 4).fill(80)
    blurPixels(even, w, h)
    expect(even.every((v) => v === 80)).toBe(true)
    const dot = new Uint8ClampedArray(w * h * 4)
    dot[(1 * w + 2) * 4] = 255
    blurPixels(dot, w, h, 1, 1)
    expect(dot[(1 * w + 2) * 4]).toBe(Math.round(255 / 9))
    expect(dot[(2 * w + 3) * 4]).toBe(Math.round(255 / 9))
  })
})
