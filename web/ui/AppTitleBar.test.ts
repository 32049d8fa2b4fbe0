// @vitest-environment happy-dom
import { flushPromises, mount } from '@vue/test-utils'
import { beforeEach, describe, expect, it, vi } from 'vitest'

const shell = vi.hoisted(() => ({
  closeWindow: vi.fn(),
  isMaximized: vi.fn(),
  minimizeWindow: vi.fn(),
  onWindowResized: vi.fn(),
  startDragging: vi.fn(),
  toggleMaximizeWindow: vi.fn(),
}))
vi.mock('../shell', () => shell)

import AppTitleBar from './AppTitleBar.vue'
import { applyTitleBarOffset } from './titleBar'

let resized: ((size: object) => void) | null = null
const unlisten = vi.fn()

function setHost(host: object | undefined) {
  ;(window as unknown as { __MORAVEL_HOST__?: object }).__MORAVEL_HOST__ = host
}

beforeEach(() => {
  for (const f of Object.values(shell)) f.mockReset()
  unlisten.mockReset()
  for (const op of ['closeWindow', 'minimizeWindow', 'startDragging', 'toggleMaximizeWindow'] as const) {
    shell[op].mockResolvedValue(undefined)
  }
  shell.isMaximized.mockResolvedValue(false)
  shell.onWindowResized.mockImplementation(async (handler: (size: object) => void) => {
    resized = handler
    return unlisten
  })
  setHost({ platform: 'linux', customTitleBar: true })
  document.documentElement.style.removeProperty('--titlebar-h')
})

const button = (w: ReturnType<typeof mount>, label: string) => w.get(`button[aria-label="${label}"]`)

describe('AppTitleBar', () => {
  it.each([
    ['最小化', 'minimizeWindow'],
    ['最大化', 'toggleMaximizeWindow'],
    ['关闭', 'closeWindow'],
  ] as const)('"%s" asks the window to %s', async (label, op) => {
    const w = mount(AppTitleBar)
    await flushPromises()
    await button(w, label).trigger('click')
    expect(shell[op]).toHaveBeenCalledTimes(1)
    expect(shell.startDragging).not.toHaveBeenCalled()
  })

  it('keeps its window buttons out of the Tab order, so Tab and Enter cannot minimise the window', async () => {
    const w = mount(AppTitleBar)
    await flushPromises()
    for (const label of ['最小化', '最大化', '关闭']) expect(button(w, label).attributes('tabindex')).toBe('-1')
  })

  it('follows the window state through resize events', async () => {
    const w = mount(AppTitleBar)
    await flushPromises()
    expect(button(w, '最大化').attributes('title')).toBe('最大化')
    // the event's own state wins, even when the question fails
    shell.isMaximized.mockRejectedValue(new Error('not granted'))
    resized!({ width: 1600, height: 1000, maximized: true })
    await flushPromises()
    expect(button(w, '向下还原').findAll('path')).toHaveLength(2)
    resized!({ width: 1280, height: 800, maximized: false })
    await flushPromises()
    expect(button(w, '最大化').findAll('path')).toHaveLength(1)
    // without a state in the event, the window is asked; a failed question keeps the last value
    shell.isMaximized.mockResolvedValue(true)
    resized!({})
    await flushPromises()
    expect(w.find('button[aria-label="向下还原"]').exists()).toBe(true)
    shell.isMaximized.mockRejectedValue(new Error('gone'))
    resized!({})
    await flushPromises()
    expect(w.find('button[aria-label="向下还原"]').exists()).toBe(true)
    w.unmount()
    expect(unlisten).toHaveBeenCalledTimes(1)
  })

  it.each([
    ['a primary press on the strip', '.app-titlebar-drag', { button: 0, detail: 1 }, 1],
    ['a primary press on the title', '.app-titlebar-title', { button: 0, detail: 1 }, 1],
    ['a secondary press', '.app-titlebar-drag', { button: 2, detail: 1 }, 0],
    ['a press on a button', '.app-titlebar-btn', { button: 0, detail: 1 }, 0],
  ])('%s drags the window %d time(s)', async (_n, selector, init, times) => {
    const w = mount(AppTitleBar)
    await w.get(selector).trigger('mousedown', init)
    expect(shell.startDragging).toHaveBeenCalledTimes(times)
  })

  it('toggles maximise on a double-click of the strip', async () => {
    const w = mount(AppTitleBar)
    await w.get('.app-titlebar-drag').trigger('dblclick')
    expect(shell.toggleMaximizeWindow).toHaveBeenCalledTimes(1)
  })

  it('shows no error when the window refuses an operation', async () => {
    shell.closeWindow.mockRejectedValue(new Error('not granted'))
    shell.minimizeWindow.mockImplementation(() => {
      throw new Error('not granted')
    })
    const w = mount(AppTitleBar)
    await button(w, '关闭').trigger('click')
    await button(w, '最小化').trigger('click')
    await flushPromises()
    expect(w.find('.app-titlebar').exists()).toBe(true)
  })

  it.each([
    ['inside the shell with its own title bar', { platform: 'linux', customTitleBar: true }, true],
    ['inside a shell with native decorations', { platform: 'linux', customTitleBar: false }, false],
    ['in a plain browser', undefined, false],
  ])('%s: drawn %s', async (_n, host, drawn) => {
    setHost(host)
    const w = mount(AppTitleBar)
    await flushPromises()
    expect(w.find('.app-titlebar').exists()).toBe(drawn)
    expect(applyTitleBarOffset()).toBe(drawn)
    expect(document.documentElement.style.getPropertyValue('--titlebar-h')).toBe(drawn ? '40px' : '')
    if (!drawn) expect(shell.isMaximized).not.toHaveBeenCalled()
  })
})
