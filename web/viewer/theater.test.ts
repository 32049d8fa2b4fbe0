// @vitest-environment happy-dom
import { mount } from '@vue/test-utils'
import { nextTick } from 'vue'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

vi.mock('../store', async (importOriginal) => ({
  ...(await importOriginal<object>()),
  thumbUrlOf: (p: { id: number }) => `thumb:${p.id}`,
}))
vi.mock('./musicFiles', () => ({
  builtinTrackBlobUrl: async (url: string) => ({ ok: true, value: `blob:${url}` }),
  copyLocalMusic: async () => ({ ok: false, code: 'failed', message: '复制本地音乐失败' }),
  localMusicBlobUrl: async () => ({ ok: false, code: 'failed', message: '读取本地音乐失败' }),
  shellMusicFs: {},
  theaterMusicDir: async () => '/d/theater',
}))

const { default: PhotoTheater } = await import('./PhotoTheater.vue')

const photos = [
  { id: 1, name: 'a.jpg', event: '毕业典礼' },
  { id: 2, name: 'b.jpg', event: '海边😀' },
  { id: 3, name: 'c.jpg', date: '2024-05-01' },
]

function press(key: string, mods: Partial<KeyboardEventInit> = {}) {
  return window.dispatchEvent(new KeyboardEvent('keydown', { key, cancelable: true, ...mods }))
}

const shownId = () => document.querySelector('.th-photo')?.getAttribute('src')
const captionText = () => document.querySelector('.th-note')?.getAttribute('aria-label') ?? null
const inkText = () => [...document.querySelectorAll('.th-note-ink .th-note-ch')].map((e) => e.textContent).join('')

beforeEach(() => {
  vi.useFakeTimers()
})

afterEach(() => {
  vi.useRealTimers()
  document.body.innerHTML = ''
})

describe('PhotoTheater', () => {
  it('types the caption, pauses with Space, steps with the arrows, hides the caption with H and leaves with Escape', async () => {
    const w = mount(PhotoTheater, { props: { open: true, photos, title: '相册' }, attachTo: document.body })
    await nextTick()
    expect(document.querySelector('.th')?.getAttribute('aria-label')).toBe('拾光放映厅 · 相册')
    const first = shownId()
    expect(first).toMatch(/^thumb:/)
    expect(inkText()).toBe('')
    await vi.advanceTimersByTimeAsync(320 + 4 * 90)
    expect(inkText().length).toBeGreaterThan(0)
    expect(captionText()).toContain(inkText())

    expect(press(' ')).toBe(false)
    await nextTick()
    expect(document.querySelector('.th-btn.is-primary')?.getAttribute('aria-label')).toBe('继续')
    await vi.advanceTimersByTimeAsync(12000)
    expect(shownId()).toBe(first)

    press('ArrowRight')
    await nextTick()
    expect(shownId()).not.toBe(first)
    press('ArrowLeft')
    await nextTick()
    expect(shownId()).toBe(first)

    expect(press('h', { ctrlKey: true })).toBe(true)
    press('H')
    await nextTick()
    await vi.advanceTimersByTimeAsync(400)
    expect(document.querySelector('.th-note')).toBeNull()
    expect(document.querySelector('.th-eye')?.getAttribute('aria-pressed')).toBe('true')

    press('Escape')
    expect(w.emitted('close')).toHaveLength(1)
    w.unmount()
    expect(document.body.style.overflow).toBe('')
  })

  it('advances on its own every interval and waits a full interval after the page shows again', async () => {
    const w = mount(PhotoTheater, { props: { open: true, photos, interval: -1 }, attachTo: document.body })
    await nextTick()
    const first = shownId()
    await vi.advanceTimersByTimeAsync(4900)
    expect(shownId()).toBe(first)
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => true })
    document.dispatchEvent(new Event('visibilitychange'))
    await vi.advanceTimersByTimeAsync(10000)
    expect(shownId()).toBe(first)
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => false })
    document.dispatchEvent(new Event('visibilitychange'))
    await vi.advanceTimersByTimeAsync(4900)
    expect(shownId()).toBe(first)
    await vi.advanceTimersByTimeAsync(200)
    expect(shownId()).not.toBe(first)
    w.unmount()
  })

  it('opens a show of one photo paused, and hides the controls after a while', async () => {
    const w = mount(PhotoTheater, { props: { open: true, photos: [photos[0]] }, attachTo: document.body })
    await nextTick()
    expect(document.querySelector('.th-btn.is-primary')?.getAttribute('aria-label')).toBe('继续')
    expect(document.querySelector('.th-bar')?.classList.contains('is-visible')).toBe(true)
    await vi.advanceTimersByTimeAsync(2700)
    expect(document.querySelector('.th')?.classList.contains('is-idle')).toBe(true)
    document.querySelector('.th')?.dispatchEvent(new Event('pointermove'))
    await nextTick()
    expect(document.querySelector('.th')?.classList.contains('is-idle')).toBe(false)
    w.unmount()
  })
})
