// Count-up of the home totals: most of the distance linearly, the last few
// units eased, so the numbers settle visibly.
import { getCurrentInstance, onBeforeUnmount, reactive, watch, type Ref } from 'vue'

export const COUNT_UP_MAX_MS = 900
export const COUNT_UP_BASE_MS = 320
export const COUNT_UP_PER_DIGIT_MS = 120
export const COUNT_UP_TAIL_MAX_STEPS = 6
export const COUNT_UP_TAIL_FRACTION = 0.15
export const COUNT_UP_SETTLED_MS = 320

export interface Totals {
  photos: number
  albums: number
}

function digits(n: number): number {
  return String(Math.max(0, Math.floor(Math.abs(n)))).length
}

export function countUpDuration(targets: Totals, retarget = false): number {
  const d = Math.min(COUNT_UP_MAX_MS, COUNT_UP_BASE_MS + COUNT_UP_PER_DIGIT_MS * digits(Math.max(targets.photos, targets.albums)))
  return retarget ? Math.max(320, Math.round(0.6 * d)) : d
}

/** The shown value at progress p (0…1) between start and target. */
export function countUpStep(start: number, target: number, p: number): number {
  const k = Math.abs(target - start)
  if (k === 0) return target
  const sign = target >= start ? 1 : -1
  const tail = Math.min(COUNT_UP_TAIL_MAX_STEPS, Math.max(1, Math.round(k * 0.1)))
  const main = k - tail
  const split = 1 - COUNT_UP_TAIL_FRACTION
  let moved: number
  if (p < split) {
    moved = Math.min(main, Math.floor((main * p) / split))
  } else {
    const q = Math.min(1, (p - split) / COUNT_UP_TAIL_FRACTION)
    const e = 1 - (1 - q) ** 3
    moved = main + Math.min(tail, Math.floor(tail * e))
  }
  return start + sign * moved
}

export interface CountUpEnv {
  now(): number
  requestFrame: ((cb: (t: number) => void) => number) | null
  cancelFrame(id: number): void
  reducedMotion(): boolean
}

function browserEnv(): CountUpEnv {
  const g = globalThis as typeof globalThis & { requestAnimationFrame?: typeof requestAnimationFrame }
  return {
    now: () => (typeof performance !== 'undefined' ? performance.now() : Date.now()),
    requestFrame: typeof g.requestAnimationFrame === 'function' ? (cb) => g.requestAnimationFrame!(cb) : null,
    cancelFrame: (id) => g.cancelAnimationFrame?.(id),
    reducedMotion: () => {
      try {
        return !!g.matchMedia?.('(prefers-reduced-motion: reduce)').matches
      } catch {
        return false
      }
    },
  }
}

export function useHomeTotals(env: CountUpEnv = browserEnv()) {
  const shown = reactive<Totals>({ photos: 0, albums: 0 })
  const state = reactive({ settled: false })
  let targets: Totals = { photos: 0, albums: 0 }
  let frame: number | null = null
  let settledTimer: ReturnType<typeof setTimeout> | null = null
  // The totals were put up at once (while the library loads): the next
  // count-up goes on from them instead of from zero.
  let shownAtOnce = false

  const running = () => frame !== null

  function stop() {
    if (frame !== null) env.cancelFrame(frame)
    frame = null
  }

  /**
   * `instant` shows the targets at once, as with reduced motion: while the
   * library is read, each animation frame of the count-up costs the page as
   * much as the read itself.
   */
  function animateTotals(next: Totals, opts: { restart?: boolean; instant?: boolean } = {}) {
    const restart = !!opts.restart
    const wasRunning = running()
    if (!restart && !wasRunning && next.photos === targets.photos && next.albums === targets.albums) return
    targets = { photos: next.photos, albums: next.albums }
    state.settled = false
    if (settledTimer !== null) clearTimeout(settledTimer)
    settledTimer = null
    if (opts.instant || env.reducedMotion() || !env.requestFrame) {
      stop()
      shown.photos = targets.photos
      shown.albums = targets.albums
      shownAtOnce = !!opts.instant
      return
    }
    const fromShown = wasRunning || shownAtOnce
    shownAtOnce = false
    const start: Totals = restart || !fromShown ? { photos: 0, albums: 0 } : { photos: shown.photos, albums: shown.albums }
    const duration = countUpDuration(targets, wasRunning && !restart)
    stop()
    const t0 = env.now()
    const tick = () => {
      const p = duration === 0 ? 1 : Math.min(1, (env.now() - t0) / duration)
      shown.photos = countUpStep(start.photos, targets.photos, p)
      shown.albums = countUpStep(start.albums, targets.albums, p)
      if (p >= 1) {
        frame = null
        shown.photos = targets.photos
        shown.albums = targets.albums
        state.settled = true
        settledTimer = setTimeout(() => {
          settledTimer = null
          state.settled = false
        }, COUNT_UP_SETTLED_MS)
        return
      }
      frame = env.requestFrame!(tick)
    }
    frame = env.requestFrame(tick)
  }

  function disposeTotals() {
    stop()
    if (settledTimer !== null) clearTimeout(settledTimer)
    settledTimer = null
  }

  return { shownTotals: shown, totalsState: state, animateTotals, disposeTotals }
}

export interface HomeTotalsSources {
  library: {
    libraryTotal: Readonly<Ref<number>>
    albums: Readonly<Ref<readonly unknown[]>>
    /** the records are being read: the totals are shown as they come, without animation frames */
    snapshotLoading: Readonly<Ref<boolean>>
  }
  activeView: Readonly<Ref<string>>
  albumOverlayOpen: Readonly<Ref<boolean>>
  searching: Readonly<Ref<boolean>>
}

/**
 * The totals the home dashboard shows: they count on when the library
 * changes, and count up from zero whenever the dashboard comes into view.
 */
export function useCountedHomeTotals(o: HomeTotalsSources, env?: CountUpEnv) {
  const { shownTotals, animateTotals, disposeTotals } = useHomeTotals(env)
  const { libraryTotal, albums, snapshotLoading } = o.library
  const onHome = () => o.activeView.value === 'home'
  const count = (restart: boolean) =>
    animateTotals({ photos: libraryTotal.value, albums: albums.value.length }, { restart, instant: snapshotLoading.value })
  watch([libraryTotal, () => albums.value.length], () => count(false))
  watch(o.activeView, () => {
    if (onHome()) count(true)
  })
  watch(o.albumOverlayOpen, (open) => {
    if (!open && onHome()) count(true)
  })
  watch(o.searching, (searching) => {
    if (!searching && onHome() && !o.albumOverlayOpen.value) count(true)
  })
  if (getCurrentInstance()) onBeforeUnmount(disposeTotals)
  return { shownTotals, disposeTotals }
}
