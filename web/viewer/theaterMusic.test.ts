// @vitest-environment happy-dom
import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

vi.mock('./musicFiles', async (orig) => ({
  ...(await orig<typeof import('./musicFiles')>()),
  builtinTrackBlobUrl: async (track: string) => ({ ok: true, value: `blob:${track}` }),
}))

import TheaterBar from './TheaterBar.vue'
import { useTheaterMusic } from './useTheaterMusic'

const refused = () => Object.assign(new Error('no sound'), { name: 'NotAllowedError' })

/** `play` answers with the given outcomes in turn ("ok", "refused", "refused-unless-muted"). */
function scriptPlay(outcomes: string[]) {
  const calls: boolean[] = []
  vi.spyOn(HTMLMediaElement.prototype, 'play').mockImplementation(function (this: HTMLMediaElement) {
    calls.push(this.muted)
    const next = outcomes.shift() ?? 'ok'
    if (next === 'ok' || (next === 'refused-unless-muted' && this.muted)) return Promise.resolve()
    return Promise.reject(refused())
  })
  return calls
}

function setUp() {
  const music = useTheaterMusic({ isOpen: () => true, showControls: () => {}, pageHidden: () => false, log: () => {} })
  const bar = mount(TheaterBar, { props: { visible: true, playing: true, title: '', captionShown: true, music } })
  const prompt = () => bar.find('.th-audio-prompt')
  return { music, bar, prompt }
}

beforeEach(() => localStorage.clear())
afterEach(() => vi.restoreAllMocks())

describe('slideshow music when the engine refuses to play', () => {
  it.each([
    // what, play outcomes, state after start, prompt text, gesture, muted on each play
    ['sound refused: plays muted, a key brings the sound back', ['refused', 'refused-unless-muted', 'ok'], 'silent', '点击恢复声音', 'keydown', [false, true, false]],
    ['playing refused: waits, a click starts it', ['refused', 'refused', 'ok'], 'click', '点击播放音乐', 'pointerdown', [false, true, false]],
  ])('%s', async (_what, outcomes, state, text, gesture, mutedOnPlay) => {
    const calls = scriptPlay([...outcomes])
    const { music, bar, prompt } = setUp()
    await music.startMusic()
    expect(music.autoplayState.value).toBe(state)
    await flushPromises()
    expect(prompt().text()).toBe(text)
    window.dispatchEvent(new Event(gesture))
    await flushPromises()
    expect(music.autoplayState.value).toBe('')
    expect(prompt().exists()).toBe(false)
    expect(calls).toEqual(mutedOnPlay)
    expect(music.activeAudio()?.muted).toBe(false)
    // The listeners are gone: a later key tries nothing.
    window.dispatchEvent(new Event('keydown'))
    expect(calls).toHaveLength(3)
    music.stopMusic(true)
    bar.unmount()
  })

  it.each([
    [true, 0, true],
    [false, 0, false],
    [true, 35, false],
  ])('muted %s, the volume moved to %s: muted %s', async (before, slider, after) => {
    scriptPlay([])
    const { music, bar } = setUp()
    music.muted.value = before
    music.onVolumeInput(slider)
    expect(music.muted.value).toBe(after)
    expect(music.volume.value).toBe(slider / 100)
    bar.unmount()
  })
})
