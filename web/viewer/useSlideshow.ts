// The slides of the slideshow: the deck, the shown photo and its source,
// the transition of each slide, the automatic advance, and the display
// copies built ahead from the originals.
import { ref, shallowRef } from 'vue'
import { thumbUrlOf, thumbUrlWhenReady } from '../store'
import { buildHdCopy, slideBox } from './hdBuild'
import { loadCaptionFont } from './captionFont'
import { createHdCopies } from './hdCopies'
import {
  createSlideDeck,
  pickKenBurnsVariant,
  pickTransition,
  slideKey,
  type DeckPhoto,
  type RandomSource,
  type SlideDeck,
  type SlideTransition,
  type TransitionRequest,
} from './slideDeck'

export interface SlidePhoto extends DeckPhoto {
  name?: string
}

export interface SlideshowEnv {
  isOpen(): boolean
  interval(): number
  frame(): HTMLElement | null
  log(text: string, path: string, error: unknown): void
  random?: RandomSource
}

export function useSlideshow<P extends SlidePhoto>(env: SlideshowEnv) {
  const random = env.random ?? Math.random
  const current = shallowRef<P | null>(null)
  const src = ref('')
  const transition = ref<SlideTransition>('fade')
  const kenBurnsVariant = ref(0)
  const playing = ref(false)
  let deck: SlideDeck<P> | null = null
  let timer: ReturnType<typeof setTimeout> | null = null
  const preloaded = new Set<string>()

  const hd = createHdCopies<P>({
    isOpen: env.isOpen,
    currentKey: () => slideKey(current.value),
    build: (photo, stillValid) => buildHdCopy(photo, { stillValid, box: () => slideBox(env.frame()) }),
    wanted: (photo) => {
      const key = slideKey(photo)
      return key === slideKey(current.value) || key === slideKey(deck?.peek())
    },
    show: (url) => {
      src.value = url
    },
    revoke: (url) => URL.revokeObjectURL(url),
    log: env.log,
    setTimer: (fn, ms) => setTimeout(fn, ms),
    clearTimer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
  })

  function preloadLightCopy(photo: P | null) {
    const url = photo ? thumbUrlOf(photo) : ''
    if (!url || preloaded.has(url)) return
    preloaded.add(url)
    const img = new Image()
    img.decoding = 'async'
    img.src = url
  }

  function showSlide(photo: P | null, request: TransitionRequest) {
    if (!photo) return
    src.value = hd.cachedUrl(photo) || thumbUrlOf(photo)
    current.value = photo
    // a thumbnail not read yet comes a moment later, unless the slide has moved on
    if (!src.value) void thumbUrlWhenReady(photo).then((url) => {
      if (current.value === photo && !src.value) src.value = url
    })
    transition.value = pickTransition(request, random)
    kenBurnsVariant.value = pickKenBurnsVariant(random)
    const next = deck?.peek() ?? null
    preloadLightCopy(photo)
    preloadLightCopy(next)
    void hd.ensure(photo, true)
    void hd.ensure(next, false)
  }

  function clearTimer() {
    if (timer) clearTimeout(timer)
    timer = null
  }

  function scheduleAdvance() {
    clearTimer()
    if (!env.isOpen() || !playing.value || !deck || !deck.canAdvance) return
    timer = setTimeout(() => advanceSlide(true), env.interval())
  }

  function advanceSlide(automatic = false) {
    if (!deck) return
    showSlide(deck.advance(), automatic ? 'auto' : 'next')
    scheduleAdvance()
  }

  function previousSlide() {
    if (!deck) return
    showSlide(deck.back(), 'prev')
    scheduleAdvance()
  }

  function togglePlay() {
    playing.value = !playing.value
    if (playing.value) scheduleAdvance()
    else clearTimer()
  }

  /** Opening: a new deck and its first slide; the advance is scheduled by the caller. */
  function begin(photos: readonly (P | null | undefined)[]) {
    loadCaptionFont()
    hd.clear(false)
    deck = createSlideDeck<P>(photos, random)
    playing.value = deck.canAdvance
    const first = deck.start()
    if (first) showSlide(first, 'fade')
    else {
      current.value = null
      src.value = ''
    }
  }

  /** Closing (delayed URL release, so the closing fade keeps its picture) or unmounting (at once). */
  function end(immediate: boolean) {
    clearTimer()
    deck = null
    current.value = null
    preloaded.clear()
    hd.clear(immediate)
  }

  function onSlideImageError(failedSrc: string) {
    const photo = current.value
    if (!hd.imageFailed(photo, failedSrc, src.value)) return
    const light = photo ? thumbUrlOf(photo) : ''
    if (light && src.value !== light) src.value = light
  }

  return {
    current,
    src,
    transition,
    kenBurnsVariant,
    playing,
    begin,
    end,
    advanceSlide,
    previousSlide,
    togglePlay,
    scheduleAdvance,
    clearTimer,
    onSlideImageError,
    get total() {
      return deck?.total ?? 0
    },
  }
}
