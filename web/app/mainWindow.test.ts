import { afterEach, describe, expect, it, vi } from 'vitest'
import { makeThumbnailConversionScheduler, startMainWindow, type StartSteps } from './mainWindow'

function steps(over: Partial<StartSteps> = {}, loggedIn = false) {
  const log: string[] = []
  const s: StartSteps = {
    subscribeExit: async () => (log.push('subscribe'), () => log.push('unlisten')),
    purgeOrphanRecords: async () => (log.push('purgeRecords'), { photos: 0, albums: 0, sessions: 0, total: 0 }),
    purgeVanishedAccountKeys: async () => (log.push('purgeKeys'), 0),
    restoreSession: async () => void log.push('restore'),
    isLoggedIn: () => loggedIn,
    countUsers: async () => (log.push('countUsers'), 0),
    openRegister: () => log.push('openRegister'),
    loadAccountData: async () => void log.push('load'),
    toast: (m) => log.push('toast ' + m),
    restoreNotesBatch: () => log.push('restoreNotes'),
    installListeners: () => log.push('listeners'),
    scheduleThumbnailConversion: () => log.push('schedule'),
    ...over,
  }
  return { s, log }
}

describe('main window start-up', () => {
  it('runs its steps in order, the kept log-in first; a first start without accounts opens the register dialog', async () => {
    const { s, log } = steps()
    const off = await startMainWindow(s)
    expect(log).toEqual(['subscribe', 'restore', 'purgeRecords', 'purgeKeys', 'countUsers', 'openRegister', 'load', 'listeners', 'schedule'])
    off?.()
    expect(log.at(-1)).toBe('unlisten')
  })

  it('a restored log-in skips the account count and restores the notes batch', async () => {
    const { s, log } = steps({}, true)
    await startMainWindow(s)
    expect(log).toEqual(['subscribe', 'restore', 'purgeRecords', 'purgeKeys', 'load', 'restoreNotes', 'listeners', 'schedule'])
  })

  it('a due welcome guide leads into registration itself: no count and no register dialog at start', async () => {
    const { s, log } = steps({ welcomePending: () => true })
    await startMainWindow(s)
    expect(log).toEqual(['subscribe', 'restore', 'purgeRecords', 'purgeKeys', 'load', 'listeners', 'schedule'])
  })

  it('reports removed records of vanished accounts once', async () => {
    const { s, log } = steps({
      purgeOrphanRecords: async () => ({ photos: 3, albums: 1, sessions: 0, total: 4 }),
      countUsers: async () => 2,
    })
    await startMainWindow(s)
    expect(log.filter((l) => l.startsWith('toast'))).toEqual(['toast 已清理 4 条无归属旧数据，当前账号只会看到自己的照片'])
    expect(log).not.toContain('openRegister')
  })

  it('tells that the page was loaded again after its web process ended, after loading the account', async () => {
    const { s, log } = steps({ reloadedAfterCrash: () => true })
    await startMainWindow(s)
    expect(log.filter((l) => l.startsWith('toast'))).toEqual(['toast 页面意外退出，已重新载入'])
    expect(log.indexOf('toast 页面意外退出，已重新载入')).toBeGreaterThan(log.indexOf('load'))
  })

  it('keeps going when every fallible step fails', async () => {
    const quiet = [vi.spyOn(console, 'warn'), vi.spyOn(console, 'error'), vi.spyOn(console, 'info')].map((s) => s.mockImplementation(() => {}))
    const boom = async () => {
      throw new Error('boom')
    }
    const { s, log } = steps({
      subscribeExit: boom,
      purgeOrphanRecords: boom,
      purgeVanishedAccountKeys: boom,
      restoreSession: boom,
      countUsers: boom,
      loadAccountData: boom,
    })
    expect(await startMainWindow(s)).toBeNull()
    expect(log).toEqual(['listeners', 'schedule'])
    quiet.forEach((q) => q.mockRestore())
  })
})

describe('background thumbnail conversion', () => {
  afterEach(() => {
    vi.useRealTimers()
    vi.unstubAllGlobals()
  })

  it.each([
    ['converted photos reload the library', { converted: 3 }, false, false, 1],
    ['nothing converted: no reload', { converted: 0 }, false, false, 0],
    ['no result: no reload', null, false, false, 0],
    ['the account changed meanwhile', { converted: 3 }, true, false, 0],
    ['the window went away meanwhile', { converted: 3 }, false, true, 0],
  ])('%s', async (_label, result, switchUser, unmount, reloads) => {
    vi.useFakeTimers()
    vi.stubGlobal('requestIdleCallback', undefined)
    let user = 1
    let unmounted = false
    const reload = vi.fn(async () => {})
    const schedule = makeThumbnailConversionScheduler({
      isUnmounted: () => unmounted,
      currentUserId: () => user,
      convert: async () => {
        if (switchUser) user = 2
        if (unmount) unmounted = true
        return result
      },
      reload,
    })
    schedule()
    schedule()
    await vi.advanceTimersByTimeAsync(1200)
    expect(reload).toHaveBeenCalledTimes(reloads)
  })

  it('runs once, from the idle callback with a 4 s timeout', () => {
    const idle = vi.fn()
    vi.stubGlobal('requestIdleCallback', idle)
    const schedule = makeThumbnailConversionScheduler({
      isUnmounted: () => false,
      currentUserId: () => 1,
      convert: async () => null,
      reload: async () => {},
    })
    schedule()
    schedule()
    expect(idle).toHaveBeenCalledTimes(1)
    expect(idle.mock.calls[0][1]).toEqual({ timeout: 4000 })
  })
})
