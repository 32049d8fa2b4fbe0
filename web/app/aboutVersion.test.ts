// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest'

const getAppVersion = vi.fn()
vi.mock('../shell', () => ({ getAppVersion: () => getAppVersion() }))

afterEach(() => {
  vi.unstubAllGlobals()
  vi.resetModules()
  getAppVersion.mockReset()
})

describe('application version', () => {
  it.each([
    ['the same version', '1.0.5', '1.0.5', false],
    ['another version, with blanks', ' 1.0.6 ', '1.0.6', true],
    ['an empty answer', '   ', '1.0.5', false],
    ['a value that is not text', 42, '1.0.5', false],
    ['a failed request', new Error('gone'), '1.0.5', false],
  ])('%s', async (_label, answer, shown, warned) => {
    if (answer instanceof Error) getAppVersion.mockRejectedValue(answer)
    else getAppVersion.mockResolvedValue(answer)
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const { useAppVersion, BUILD_VERSION } = await import('./appVersion')
    expect(BUILD_VERSION).toBe('1.0.5')
    const v = useAppVersion()
    useAppVersion()
    await vi.waitFor(() => expect(getAppVersion).toHaveBeenCalledTimes(1))
    await new Promise((r) => setTimeout(r, 0))
    expect(v.value).toBe(shown)
    expect(warn.mock.calls.some((c) => String(c[0]).startsWith('[version]'))).toBe(warned)
    warn.mockRestore()
  })
})

describe('copying the maker address', () => {
  it('uses the clipboard interface when it works', async () => {
    const writeText = vi.fn().mockResolvedValue(undefined)
    vi.stubGlobal('navigator', { clipboard: { writeText } })
    const { copyMakerUrl } = await import('./about')
    expect(await copyMakerUrl('https://example.org/')).toBe(true)
    expect(writeText).toHaveBeenCalledWith('https://example.org/')
  })

  it.each([
    ['the copy command works', true],
    ['the copy command fails', false],
  ])('falls back to the copy command when the clipboard refuses: %s', async (_label, ok) => {
    vi.stubGlobal('navigator', { clipboard: { writeText: vi.fn().mockRejectedValue(new Error('denied')) } })
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    let copied = ''
    ;(document as unknown as { execCommand: unknown }).execCommand = vi.fn(() => {
      copied = (document.querySelector('textarea') as HTMLTextAreaElement).value
      return ok
    })
    const { copyMakerUrl } = await import('./about')
    expect(await copyMakerUrl('https://example.org/')).toBe(ok)
    expect(copied).toBe('https://example.org/')
    expect(document.querySelector('textarea')).toBeNull()
    warn.mockRestore()
  })

  it.each([
    ['https://moravel.example.com/', 'moravel.example.com/'],
    ['http://a.b', 'a.b'],
    ['a.b', 'a.b'],
  ])('shows %s as %s', async (url, shown) => {
    const { urlWithoutScheme } = await import('./about')
    expect(urlWithoutScheme(url)).toBe(shown)
  })
})
