// Background music of the slideshow: two audio decks cross-fading the
// built-in tracks in random order, or one local file looping; volume, mute
// and the local choice remembered; and the fallbacks when the engine refuses
// to play sound on its own.
import { computed, ref } from 'vue'
import { openFiles } from '../shell'
import {
  AUDIO_HINT_MS,
  BUILTIN_TRACKS,
  clampVolume,
  fileNameOfPath,
  isLocalMusicPath,
  loadAudioPrefs,
  localMusicTitle as titleOfMusic,
  musicLabel as labelOfMusic,
  MUSIC_CROSSFADE_MS,
  ownLocalMusicPath,
  pickRandomTrack,
  saveAudioPrefs,
  TRACK_SWITCH_REMAINING_S,
  VOLUME_SAVE_DELAY_MS,
} from './music'
import {
  builtinTrackBlobUrl,
  copyLocalMusic,
  COPY_MUSIC_FAILED_TEXT,
  localMusicBlobUrl,
  READ_MUSIC_FAILED_TEXT,
  shellMusicFs,
  theaterMusicDir,
} from './musicFiles'
import type { RandomSource } from './slideDeck'

export type AutoplayState = '' | 'silent' | 'click'

export interface TheaterMusicEnv {
  isOpen(): boolean
  showControls(): void
  pageHidden(): boolean
  log(text: string, error?: unknown): void
  random?: RandomSource
}

interface Deck {
  el: HTMLAudioElement
  /** What the deck plays: a built-in track's own URL, or the local music's object URL. */
  identity: string
  off: () => void
}

export const HINT_LOCAL_BROKEN = '这段本地音乐放不出来，换一个文件试试'
export const HINT_BUILTIN_BROKEN = '内置音乐加载失败，请检查 public/music 下的三首音频'

export function useTheaterMusic(env: TheaterMusicEnv) {
  const random = env.random ?? Math.random
  const prefs = loadAudioPrefs()
  const volume = ref(prefs.volume)
  const muted = ref(prefs.muted)
  const localPath = ref(prefs.localPath)
  const localName = ref(prefs.localName)
  const musicSource = ref<'bgm' | 'local'>(prefs.localPath ? 'local' : 'bgm')
  const autoplayState = ref<AutoplayState>('')
  const hint = ref('')
  const picking = ref(false)
  const currentTrack = ref('')

  let decks: Deck[] = []
  let gains: [number, number] = [1, 0]
  let active = 0
  let crossfading = false
  let rampGen = 0
  let rampFrame: number | null = null
  let gestureListeners = false
  let retrying = false
  let pausedForHidden = false
  let hintTimer: ReturnType<typeof setTimeout> | null = null
  let saveTimer: ReturnType<typeof setTimeout> | null = null
  let localUrl = ''
  let previousLocalUrl = ''
  /** Raised by every start and stop, so a late asynchronous step of an older start does nothing. */
  let session = 0
  /** Built-in track → the blob: URL it plays from. */
  const trackUrls = new Map<string, string>()

  const label = computed(() => labelOfMusic(musicSource.value, localName.value, localPath.value, currentTrack.value))
  const localTitle = computed(() => titleOfMusic(musicSource.value, label.value))

  // ---- decks and gains ----

  function applyVolumes() {
    const v = clampVolume(volume.value)
    decks.forEach((d, i) => {
      d.el.muted = muted.value || autoplayState.value === 'silent'
      d.el.volume = clampVolume(v * gains[i])
    })
  }

  function createDecks() {
    if (decks.length) return
    decks = [0, 1].map((i) => {
      const el = new Audio()
      el.preload = 'auto'
      el.loop = false
      // In the document (without controls it draws nothing), so the page's
      // tools can find what plays.
      el.className = 'th-music-deck'
      document.body.appendChild(el)
      const onTime = () => {
        if (i !== active || musicSource.value !== 'bgm' || crossfading) return
        const d = el.duration
        if (Number.isFinite(d) && d > 0 && d - el.currentTime <= TRACK_SWITCH_REMAINING_S) crossfadeToNextTrack()
      }
      const onEnded = () => {
        if (i === active && musicSource.value === 'bgm' && !crossfading) crossfadeToNextTrack()
      }
      const onError = () => {
        if (!decks[i]?.identity || !env.isOpen()) return
        showAudioHint(musicSource.value === 'local' ? HINT_LOCAL_BROKEN : HINT_BUILTIN_BROKEN)
      }
      el.addEventListener('timeupdate', onTime)
      el.addEventListener('ended', onEnded)
      el.addEventListener('error', onError)
      return {
        el,
        identity: '',
        off: () => {
          el.remove()
          el.removeEventListener('timeupdate', onTime)
          el.removeEventListener('ended', onEnded)
          el.removeEventListener('error', onError)
        },
      }
    })
    active = 0
    gains = [1, 0]
    applyVolumes()
  }

  function loadDeck(deck: Deck, identity: string, playUrl: string) {
    if (deck.identity !== identity) {
      deck.identity = identity
      deck.el.src = playUrl
    }
    try {
      deck.el.currentTime = 0
    } catch {
      // not seekable yet: it starts at 0 anyway
    }
  }

  function unloadDeck(deck: Deck | undefined) {
    if (!deck) return
    deck.el.pause()
    deck.el.loop = false
    deck.identity = ''
    deck.el.removeAttribute('src')
    deck.el.load()
  }

  function cancelRamp() {
    rampGen++
    if (rampFrame !== null) cancelAnimationFrame(rampFrame)
    rampFrame = null
  }

  function rampGains(targets: [number, number], then?: () => void) {
    cancelRamp()
    const gen = rampGen
    const from: [number, number] = [gains[0], gains[1]]
    const start = performance.now()
    const frame = () => {
      if (gen !== rampGen) return
      const t = Math.min(1, (performance.now() - start) / MUSIC_CROSSFADE_MS)
      gains = [from[0] + (targets[0] - from[0]) * t, from[1] + (targets[1] - from[1]) * t]
      applyVolumes()
      if (t < 1) rampFrame = requestAnimationFrame(frame)
      else {
        rampFrame = null
        then?.()
      }
    }
    rampFrame = requestAnimationFrame(frame)
  }

  /** Loads the active deck afresh (the other one emptied) and fades it in. */
  function startOnActiveDeck(source: 'bgm' | 'local', identity: string, playUrl: string): Deck | null {
    cancelRamp()
    crossfading = false
    musicSource.value = source
    const deck = decks[active]
    if (!deck) return null
    deck.el.loop = source === 'local'
    unloadDeck(decks[1 - active])
    if (!identity) return null
    loadDeck(deck, identity, playUrl)
    gains = [0, 0]
    applyVolumes()
    rampGains(active === 0 ? [1, 0] : [0, 1])
    return deck
  }

  function startBuiltinMusic(): Deck | null {
    const track = pickRandomTrack(BUILTIN_TRACKS, currentTrack.value, random)
    const deck = startOnActiveDeck('bgm', track, trackUrls.get(track) ?? '')
    if (deck) currentTrack.value = track
    return deck
  }

  function startLocalMusic(url: string): Deck | null {
    const deck = startOnActiveDeck('local', url, url)
    if (previousLocalUrl && previousLocalUrl !== url) URL.revokeObjectURL(previousLocalUrl)
    previousLocalUrl = ''
    return deck
  }

  function crossfadeToNextTrack() {
    if (musicSource.value !== 'bgm' || crossfading || decks.length < 2) return
    const next = pickRandomTrack(BUILTIN_TRACKS, currentTrack.value, random)
    if (!next) return
    const idleIndex = 1 - active
    const idle = decks[idleIndex]
    crossfading = true
    idle.el.loop = false
    loadDeck(idle, next, trackUrls.get(next) ?? '')
    gains[idleIndex] = 0
    applyVolumes()
    // A play the webview refuses here (autoplay, a pause meanwhile) only leaves this deck silent: nothing to tell the user.
    idle.el.play().catch(() => {})
    rampGains(idleIndex === 0 ? [1, 0] : [0, 1], () => {
      unloadDeck(decks[active])
      active = idleIndex
      currentTrack.value = next
      gains = active === 0 ? [1, 0] : [0, 1]
      crossfading = false
      applyVolumes()
      // refused as above: the deck stays silent
      if (!env.pageHidden()) decks[active]?.el.play().catch(() => {})
    })
  }

  // ---- refusals to play ----

  function isRefusal(e: unknown): boolean {
    return (e as { name?: string } | null)?.name === 'NotAllowedError'
  }

  function onGesture() {
    void retryPlayback()
  }

  function installGestureListeners() {
    if (gestureListeners) return
    gestureListeners = true
    window.addEventListener('pointerdown', onGesture, true)
    window.addEventListener('keydown', onGesture, true)
  }

  function removeGestureListeners() {
    if (!gestureListeners) return
    gestureListeners = false
    window.removeEventListener('pointerdown', onGesture, true)
    window.removeEventListener('keydown', onGesture, true)
  }

  function clearAutoplayPrompt() {
    if (!autoplayState.value) return
    autoplayState.value = ''
    removeGestureListeners()
    applyVolumes()
    env.showControls()
  }

  /**
   * Plays the deck; when sound is refused it plays muted, and when playing is
   * refused altogether it waits for the user's next key or click. Other
   * failures (a broken file) leave it to the deck's error hint.
   */
  async function playWithAutoplayFallback(deck: Deck | null | undefined): Promise<boolean> {
    if (!deck) return false
    try {
      await deck.el.play()
      clearAutoplayPrompt()
      return true
    } catch (e) {
      if (!env.isOpen() || !isRefusal(e)) return false
    }
    deck.el.muted = true
    try {
      await deck.el.play()
      autoplayState.value = 'silent'
      applyVolumes()
      installGestureListeners()
      env.showControls()
      return true
    } catch {
      deck.el.muted = muted.value
      autoplayState.value = 'click'
      installGestureListeners()
      env.showControls()
      return false
    }
  }

  async function retryPlayback() {
    const deck = decks[active]
    if (!env.isOpen() || retrying || !autoplayState.value || !deck) return
    retrying = true
    autoplayState.value = ''
    applyVolumes()
    try {
      await deck.el.play()
      removeGestureListeners()
      env.showControls()
    } catch {
      if (env.isOpen()) {
        autoplayState.value = 'click'
        installGestureListeners()
        env.showControls()
      }
    } finally {
      retrying = false
    }
  }

  // ---- hints and prefs ----

  function showAudioHint(text: string) {
    hint.value = text
    if (hintTimer) clearTimeout(hintTimer)
    hintTimer = setTimeout(() => {
      hintTimer = null
      hint.value = ''
      env.showControls()
    }, AUDIO_HINT_MS)
    env.showControls()
  }

  function persistAudioPrefs() {
    if (saveTimer) clearTimeout(saveTimer)
    saveTimer = null
    saveAudioPrefs({ volume: volume.value, muted: muted.value, localPath: localPath.value, localName: localName.value })
  }

  function toggleMute() {
    muted.value = !muted.value
    if (!muted.value && autoplayState.value === 'silent') {
      autoplayState.value = ''
      removeGestureListeners()
    }
    persistAudioPrefs()
    applyVolumes()
    const deck = decks[active]
    if (!muted.value && deck?.el.paused && deck.identity) void playWithAutoplayFallback(deck)
  }

  function onVolumeInput(sliderValue: unknown) {
    volume.value = clampVolume(Number(sliderValue) / 100)
    if (volume.value > 0) {
      muted.value = false
      if (autoplayState.value === 'silent') {
        autoplayState.value = ''
        removeGestureListeners()
      }
    }
    applyVolumes()
    if (saveTimer) clearTimeout(saveTimer)
    saveTimer = setTimeout(persistAudioPrefs, VOLUME_SAVE_DELAY_MS)
    const deck = decks[active]
    if (deck?.el.paused && deck.identity) void playWithAutoplayFallback(deck)
  }

  function onVolumeChange() {
    persistAudioPrefs()
  }

  // ---- local music ----

  function releaseLocalUrls() {
    for (const url of [localUrl, previousLocalUrl]) if (url) URL.revokeObjectURL(url)
    localUrl = ''
    previousLocalUrl = ''
  }

  async function loadLocalMusicUrl(path: string): Promise<string> {
    const read = await localMusicBlobUrl(path, shellMusicFs)
    if (!read.ok) {
      env.log(READ_MUSIC_FAILED_TEXT, read)
      return ''
    }
    if (previousLocalUrl) URL.revokeObjectURL(previousLocalUrl)
    previousLocalUrl = localUrl
    localUrl = read.value
    return read.value
  }

  /** The stored local music when it is our own copy; anything else is forgotten. */
  async function usableLocalPath(): Promise<string> {
    if (!localPath.value) return ''
    const own = ownLocalMusicPath(localPath.value, await theaterMusicDir())
    if (!own) {
      localPath.value = ''
      localName.value = ''
      musicSource.value = 'bgm'
      persistAudioPrefs()
    }
    return own
  }

  async function chooseLocalMusic() {
    if (picking.value) return
    picking.value = true
    const my = session
    try {
      const picked = await openFiles({
        title: '选择放映厅背景音乐',
        multiple: false,
        filters: [{ name: '音频', extensions: ['mp3', 'wav', 'm4a'] }],
      })
      const path = picked?.[0] ?? ''
      if (!path) return
      if (!isLocalMusicPath(path)) {
        showAudioHint('只支持 mp3 / wav / m4a')
        return
      }
      const copied = await copyLocalMusic(path, await theaterMusicDir(), shellMusicFs)
      if (!copied.ok) {
        env.log(COPY_MUSIC_FAILED_TEXT, copied)
        showAudioHint('这个文件复制不进本地音乐目录，请换个位置再试')
        return
      }
      const copy = copied.value
      localPath.value = copy
      localName.value = fileNameOfPath(path).slice(0, 120)
      persistAudioPrefs()
      const url = await loadLocalMusicUrl(copy)
      if (!url) {
        showAudioHint('这个音频读不出来，已切回内置音乐')
        localPath.value = ''
        localName.value = ''
        persistAudioPrefs()
      }
      if (!env.isOpen() || my !== session) {
        releaseLocalUrls()
        return
      }
      const deck = url ? startLocalMusic(url) : startBuiltinMusic()
      await playWithAutoplayFallback(deck)
      env.showControls()
    } catch (e) {
      env.log('选择本地音乐失败', e)
      showAudioHint('打开文件选择框失败')
    } finally {
      picking.value = false
    }
  }

  async function clearLocalMusic() {
    if (!localPath.value && musicSource.value === 'bgm') return
    const path = localPath.value
    localPath.value = ''
    localName.value = ''
    persistAudioPrefs()
    const deck = startBuiltinMusic()
    releaseLocalUrls()
    if (path) {
      try {
        const own = ownLocalMusicPath(path, await theaterMusicDir())
        if (own && (await shellMusicFs.exists(own))) await shellMusicFs.remove(own)
      } catch {
        // the file stays; the next copy replaces it
      }
    }
    if (env.isOpen()) {
      await playWithAutoplayFallback(deck)
      env.showControls()
    }
  }

  // ---- lifecycle ----

  async function startMusic() {
    const my = ++session
    createDecks()
    pausedForHidden = false
    // A track that cannot be read is left out of the rotation ("" below); the theatre plays on without it.
    const urls = await Promise.all(BUILTIN_TRACKS.map((t) => builtinTrackBlobUrl(t)))
    BUILTIN_TRACKS.forEach((t, i) => {
      const r = urls[i]
      trackUrls.set(t, r.ok ? r.value : '')
    })
    if (my !== session || !env.isOpen()) return
    let path = ''
    try {
      path = await usableLocalPath()
    } catch {
      // the data folder cannot be named: the built-in music plays
      path = ''
    }
    if (path) {
      const url = await loadLocalMusicUrl(path)
      if (my !== session || !env.isOpen()) {
        releaseLocalUrls()
        return
      }
      if (url) {
        await playWithAutoplayFallback(startLocalMusic(url))
        return
      }
      showAudioHint('本地音乐读不到了，本次改放内置音乐')
    }
    if (my !== session || !env.isOpen()) return
    await playWithAutoplayFallback(startBuiltinMusic())
  }

  function stopMusic(destroy: boolean) {
    session++
    cancelRamp()
    crossfading = false
    removeGestureListeners()
    autoplayState.value = ''
    hint.value = ''
    if (hintTimer) clearTimeout(hintTimer)
    hintTimer = null
    if (saveTimer) persistAudioPrefs()
    if (destroy) {
      for (const d of decks) {
        d.off()
        unloadDeck(d)
      }
      decks = []
    } else {
      for (const d of decks) unloadDeck(d)
    }
    pausedForHidden = false
    retrying = false
    currentTrack.value = ''
    gains = [1, 0]
    active = 0
    releaseLocalUrls()
  }

  function pauseForHiddenPage() {
    let playing = false
    for (const d of decks) {
      if (!d.el.paused) playing = true
      d.el.pause()
    }
    pausedForHidden = playing
  }

  function resumeAfterHiddenPage() {
    if (!pausedForHidden) return
    pausedForHidden = false
    const deck = decks[active]
    if (!deck?.identity) return
    deck.el.play().catch(() => {
      if (!env.isOpen()) return
      autoplayState.value = 'click'
      installGestureListeners()
      env.showControls()
    })
  }

  /** The deck that plays now (for tests and diagnostics). */
  function activeAudio(): HTMLAudioElement | null {
    return decks[active]?.el ?? null
  }

  return {
    volume,
    muted,
    localPath,
    localName,
    musicSource,
    autoplayState,
    hint,
    picking,
    currentTrack,
    label,
    localTitle,
    startMusic,
    stopMusic,
    pauseForHiddenPage,
    resumeAfterHiddenPage,
    toggleMute,
    onVolumeInput,
    onVolumeChange,
    chooseLocalMusic,
    clearLocalMusic,
    retryPlayback,
    activeAudio,
  }
}

export type TheaterMusic = ReturnType<typeof useTheaterMusic>
