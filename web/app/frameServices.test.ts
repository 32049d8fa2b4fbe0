import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { countUpDuration, countUpStep, useHomeTotals, type CountUpEnv } from './countUp'
import { formatByteSize, saveFlashDuration, useSaveFlash, clearToast, showToast, toast } from '../ui'

describe('formatByteSize', () => {
  it.each([
    [0, '0 KB'],
    [undefined, '0 KB'],
    [null, '0 KB'],
    [Number.NaN, '0 KB'],
    [1, '1 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1024 * 1024 - 1, '1024.0 KB'],
    [1024 * 1024, '1.00 MB'],
    [5.5 * 1024 * 1024, '5.50 MB'],
    [3 * 1024 * 1024 * 1024, '3072.00 MB'],
  ])('%s bytes → %s', (bytes, text) => {
    expect(formatByteSize(bytes)).toBe(text)
  })
})

describe('toast slot', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => {
    clearToast()
    vi.useRealTimers()
  })

  it('a second toast replaces the first and stays a full 3 s', () => {
    showToast('第一条')
    vi.advanceTimersByTime(2000)
    showToast('第二条')
    expect(toast).toEqual({ visible: true, message: '第二条' })
    vi.advanceTimersByTime(2999)
    expect(toast.visible).toBe(true)
    vi.advanceTimersByTime(1)
    expect(toast.visible).toBe(false)
  })

  it('shows "" for no message and clearToast cancels the timer', () => {
    showToast(undefined)
    expect(toast).toEqual({ visible: true, message: '' })
    clearToast()
    expect(toast.visible).toBe(false)
    expect(vi.getTimerCount()).toBe(0)
  })
})

describe('save flash', () => {
  it.each([
    [undefined, 1300],
    [100, 300],
    [0, 1300],
    ['abc', 1300],
    ['800', 800],
    [-50, 300],
    [5000, 5000],
  ])('asked for %s ms keeps the flag %s ms', (asked, ms) => {
    expect(saveFlashDuration(asked)).toBe(ms)
  })

  it('a second flash restarts the timer', () => {
    vi.useFakeTimers()
    const { saveFlash, flashSave } = useSaveFlash(100)
    flashSave()
    vi.advanceTimersByTime(200)
    flashSave()
    vi.advanceTimersByTime(299)
    expect(saveFlash.value).toBe(true)
    vi.advanceTimersByTime(1)
    expect(saveFlash.value).toBe(false)
    vi.useRealTimers()
  })
})

describe('home totals count-up', () => {
  it.each([
    [{ photos: 1234, albums: 3 }, false, 800],
    [{ photos: 5, albums: 0 }, false, 440],
    [{ photos: 1_000_000, albums: 2 }, false, 900],
    [{ photos: 1234, albums: 3 }, true, 480],
    [{ photos: 5, albums: 0 }, true, 320],
  ])('duration for %j (re-target %s) is %i ms', (targets, retarget, ms) => {
    expect(countUpDuration(targets, retarget)).toBe(ms)
  })

  it('moves most of the way linearly and eases the last units', () => {
    // 1234: tail 6, main 1228
    expect(countUpStep(0, 1234, 0)).toBe(0)
    expect(countUpStep(0, 1234, 0.425)).toBe(614)
    expect(countUpStep(0, 1234, 0.85)).toBe(1228)
    expect(countUpStep(0, 1234, 0.9)).toBeGreaterThan(1228)
    expect(countUpStep(0, 1234, 0.9)).toBeLessThan(1234)
    expect(countUpStep(0, 1234, 1)).toBe(1234)
    // counting down and a zero distance
    expect(countUpStep(10, 0, 1)).toBe(0)
    expect(countUpStep(10, 0, 0.5)).toBeLessThan(10)
    expect(countUpStep(7, 7, 0.3)).toBe(7)
    // a distance of 1 is all tail
    expect(countUpStep(0, 1, 0.5)).toBe(0)
    expect(countUpStep(0, 1, 1)).toBe(1)
  })

  function fakeEnv(reduced: boolean): CountUpEnv & { t: number; frames: Array<() => void>; flush(t: number): void } {
    const env = {
      t: 0,
      frames: [] as Array<() => void>,
      now: () => env.t,
      requestFrame: (cb: (t: number) => void) => {
        env.frames.push(() => cb(env.t))
        return env.frames.length
      },
      cancelFrame: () => {
        env.frames = []
      },
      reducedMotion: () => reduced,
      flush(t: number) {
        env.t = t
        const run = env.frames
        env.frames = []
        run.forEach((f) => f())
      },
    }
    return env
  }

  it('shows the targets at once with reduced motion', () => {
    const { shownTotals, animateTotals } = useHomeTotals(fakeEnv(true))
    animateTotals({ photos: 1234, albums: 3 })
    expect(shownTotals).toEqual({ photos: 1234, albums: 3 })
  })

  it('reaches the targets after the duration and marks the card settled', () => {
    vi.useFakeTimers()
    const env = fakeEnv(false)
    const { shownTotals, totalsState, animateTotals } = useHomeTotals(env)
    animateTotals({ photos: 1234, albums: 3 })
    env.flush(400)
    expect(shownTotals.photos).toBeGreaterThan(0)
    expect(shownTotals.photos).toBeLessThan(1234)
    env.flush(800)
    expect(shownTotals).toEqual({ photos: 1234, albums: 3 })
    expect(totalsState.settled).toBe(true)
    vi.advanceTimersByTime(320)
    expect(totalsState.settled).toBe(false)
    // unchanged targets without restart do nothing
    animateTotals({ photos: 1234, albums: 3 })
    expect(env.frames).toHaveLength(0)
    animateTotals({ photos: 1234, albums: 3 }, { restart: true })
    expect(env.frames).toHaveLength(1)
    vi.useRealTimers()
  })

  it('shows totals at once while asked to, and counts on from them afterwards', () => {
    const env = fakeEnv(false)
    const { shownTotals, animateTotals } = useHomeTotals(env)
    animateTotals({ photos: 50000, albums: 0 }, { instant: true })
    expect(shownTotals).toEqual({ photos: 50000, albums: 0 })
    expect(env.frames).toHaveLength(0)
    // the album count arrives once the library is in: only it moves
    animateTotals({ photos: 50000, albums: 4 })
    env.flush(1)
    expect(shownTotals.photos).toBe(50000)
    env.flush(2000)
    expect(shownTotals).toEqual({ photos: 50000, albums: 4 })
    // a later count-up starts from zero again
    animateTotals({ photos: 50001, albums: 4 })
    env.flush(2001)
    expect(shownTotals.photos).toBeLessThan(50000)
  })
})
