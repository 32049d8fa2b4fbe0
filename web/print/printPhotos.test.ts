// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { activePrint, PRINT_AUTO_CLOSE_MS, printPhotos, type PrintDeps, type PrintablePhoto } from './printPhotos'
import { PRINT_ROOT_ID, PRINT_STYLE_ID, PRINT_STYLE_SHEET } from './printStyle'

function deps(over: Partial<PrintDeps> = {}) {
  const released: string[] = []
  const reads: string[] = []
  let inFlight = 0
  let maxInFlight = 0
  const d: PrintDeps = {
    displayUrlOf: async (p) => {
      inFlight += 1
      maxInFlight = Math.max(maxInFlight, inFlight)
      reads.push(p.name)
      await Promise.resolve()
      inFlight -= 1
      return { url: `blob:${p.name || 'x'}`, isOriginal: true, release: () => void released.push(p.name) }
    },
    printSystem: vi.fn(async () => {}),
    ...over,
  }
  return { d, released, reads, maxInFlight: () => maxInFlight }
}

const photo = (name: string, extra: Partial<PrintablePhoto> = {}): PrintablePhoto => ({ name, original_path: `Originals/ab/${name}`, ...extra })
const root = () => document.getElementById(PRINT_ROOT_ID)
const texts = (sel: string) => [...document.querySelectorAll(sel)].map((e) => e.textContent)
const escape = () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }))

afterEach(() => {
  activePrint()?.close()
  vi.useRealTimers()
})

describe('print preview', () => {
  it('shows one page per photo with captions and the default title', async () => {
    const { d, maxInFlight } = deps()
    expect(await printPhotos([photo('a.jpg'), photo(''), photo('c.jpg')], {}, d)).toBe(true)
    expect(texts('.moravel-print-title')).toEqual(['打印预览 · 3 张'])
    expect(texts('.moravel-print-caption strong')).toEqual(['a.jpg', '照片 2', 'c.jpg'])
    expect(texts('.moravel-print-caption span')).toEqual(['1 / 3', '2 / 3', '3 / 3'])
    expect(texts('.moravel-print-hint')).toEqual(['一张一页 · 等比缩放 · 下一步在系统对话框里选打印机与纸张'])
    const img = document.querySelector<HTMLImageElement>('.moravel-print-img')!
    expect([img.getAttribute('src'), img.alt, img.draggable]).toEqual(['blob:a.jpg', 'a.jpg', false])
    expect(root()!.getAttribute('aria-label')).toBe('打印预览')
    expect(document.body.classList.contains('moravel-printing')).toBe(true)
    expect((window as { __moravelPrinting?: boolean }).__moravelPrinting).toBe(true)
    expect(document.getElementById(PRINT_STYLE_ID)!.textContent).toBe(PRINT_STYLE_SHEET)
    expect(maxInFlight()).toBe(1)
  })

  it('shows names as text, never as markup', async () => {
    const { d } = deps()
    await printPhotos([photo('<img src=x onerror=alert(1)>')], { title: '<b>t</b>' }, d)
    expect(root()!.querySelectorAll('b, .moravel-print-caption img').length).toBe(0)
    expect(texts('.moravel-print-title')).toEqual(['<b>t</b>'])
  })

  it.each([
    { what: 'no photos', photos: [] },
    { what: 'nothing to show', photos: [{ name: 'a', original_path: '' }] },
  ])('returns false and builds nothing with $what', async ({ photos }) => {
    expect(await printPhotos(photos, {}, deps().d)).toBe(false)
    expect(root()).toBeNull()
  })

  it('skips a photo without a display URL', async () => {
    const { d } = deps({ displayUrlOf: async (p) => ({ url: p.name === 'b' ? '' : 'blob:1', isOriginal: false, release: () => {} }) })
    await printPhotos([photo('a'), photo('b')], {}, d)
    expect(texts('.moravel-print-caption span')).toEqual(['1 / 1'])
  })

  it('Escape closes only the preview, once, releasing its URLs', async () => {
    const { d, released } = deps()
    await printPhotos([photo('a'), photo('b')], {}, d)
    const behind = vi.fn()
    document.addEventListener('keydown', behind)
    escape()
    document.removeEventListener('keydown', behind)
    expect(behind).not.toHaveBeenCalled()
    expect(root()).toBeNull()
    expect(released).toEqual(['a', 'b'])
    expect(document.body.classList.contains('moravel-printing')).toBe(false)
    expect((window as { __moravelPrinting?: boolean }).__moravelPrinting).toBe(false)
    escape()
    expect(released).toEqual(['a', 'b'])
  })

  it('a second preview replaces the first and releases its URLs', async () => {
    const first = deps()
    await printPhotos([photo('a')], {}, first.d)
    await printPhotos([photo('b')], {}, deps().d)
    expect(first.released).toEqual(['a'])
    expect(document.querySelectorAll(`#${PRINT_ROOT_ID}`).length).toBe(1)
    expect(texts('.moravel-print-caption strong')).toEqual(['b'])
  })
})

describe('print button', () => {
  beforeEach(() => {
    window.print = vi.fn()
  })

  it('asks the host once while a request runs, then closes after five minutes', async () => {
    let finish!: () => void
    const { d } = deps({ printSystem: vi.fn(() => new Promise<void>((r) => (finish = r))) })
    await printPhotos([photo('a')], {}, d)
    vi.useFakeTimers()
    const btn = document.querySelector<HTMLButtonElement>('.moravel-print-btn.is-primary')!
    btn.click()
    btn.click()
    expect([btn.disabled, btn.textContent]).toEqual([true, '正在打开…'])
    finish()
    for (let i = 0; i < 10 && btn.disabled; i += 1) await Promise.resolve()
    expect(btn.disabled).toBe(false)
    expect(btn.textContent).toBe('打印…')
    expect(d.printSystem).toHaveBeenCalledTimes(1)
    expect(window.print).not.toHaveBeenCalled()
    vi.advanceTimersByTime(PRINT_AUTO_CLOSE_MS - 1)
    expect(root()).not.toBeNull()
    vi.advanceTimersByTime(1)
    expect(root()).toBeNull()
  })

  it('falls back to the browser print when the host fails', async () => {
    const { d } = deps({ printSystem: vi.fn(async () => Promise.reject(new Error('no'))) })
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    await printPhotos([photo('a')], {}, d)
    expect(texts('.moravel-print-hint')).toEqual(['一张一页 · 等比缩放 · 下一步在系统对话框里选打印机与纸张'])
    document.querySelector<HTMLButtonElement>('.moravel-print-btn.is-primary')!.click()
    await vi.waitFor(() => expect(window.print).toHaveBeenCalledTimes(1))
  })

  it('"afterprint" closes the preview', async () => {
    await printPhotos([photo('a')], {}, deps().d)
    window.dispatchEvent(new Event('afterprint'))
    expect(root()).toBeNull()
  })
})
