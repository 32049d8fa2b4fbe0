// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest'
import { MemoryStorage } from './testing/testStorage'

afterEach(() => {
  vi.unstubAllGlobals()
  vi.resetModules()
})

function fakeDocument(attr: string | null) {
  const root = document.documentElement
  if (attr === null) root.removeAttribute('data-theme')
  else root.setAttribute('data-theme', attr)
  return { attrs: { get: (k: string) => root.getAttribute(k) } }
}

async function loadTheme(rootAttr: string | null, stored: string | null, storageBroken = false) {
  const doc = fakeDocument(rootAttr)
  const storage = new MemoryStorage()
  if (stored !== null) storage.setItem('moravel-theme', stored)
  if (storageBroken) {
    storage.getItem = () => {
      throw new Error('denied')
    }
    storage.setItem = () => {
      throw new Error('denied')
    }
  }
  vi.stubGlobal('localStorage', storage)
  const mod = await import('./theme')
  return { mod, doc, storage }
}

describe('theme', () => {
  it.each([
    ['dark', null, 'dark'],
    ['light', 'dark', 'light'],
    [null, 'dark', 'dark'],
    ['purple', 'dark', 'dark'],
    [null, 'sepia', 'light'],
    [null, null, 'light'],
  ])('root %s and stored %s start as %s, written on the root', async (attr, stored, expected) => {
    const { mod, doc } = await loadTheme(attr, stored)
    expect(mod.themeMode.value).toBe(expected)
    expect(doc.attrs.get('data-theme')).toBe(expected)
  })

  it('stores nothing until the user toggles', async () => {
    const { mod, storage, doc } = await loadTheme('dark', null)
    expect(storage.getItem('moravel-theme')).toBeNull()
    mod.toggleTheme()
    expect(mod.themeMode.value).toBe('light')
    expect(storage.getItem('moravel-theme')).toBe('light')
    expect(doc.attrs.get('data-theme')).toBe('light')
    mod.toggleTheme()
    expect(storage.getItem('moravel-theme')).toBe('dark')
  })

  it('an invalid mode applies as light; storage errors are ignored', async () => {
    const { mod, doc } = await loadTheme(null, null, true)
    expect(mod.themeMode.value).toBe('light')
    mod.applyTheme('dark')
    expect(doc.attrs.get('data-theme')).toBe('dark')
    mod.applyTheme('neon')
    expect(mod.themeMode.value).toBe('light')
  })
})
