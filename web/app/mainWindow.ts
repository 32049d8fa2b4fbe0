// Start-up and shut-down steps of the main window, in their fixed order. Each
// step that can fail is logged and the next one runs: the window always opens.

export interface OrphanCounts {
  photos: number
  albums: number
  sessions: number
  total: number
}

export interface StartSteps {
  subscribeExit: () => Promise<() => void>
  purgeOrphanRecords: () => Promise<OrphanCounts>
  purgeVanishedAccountKeys: () => Promise<number>
  restoreSession: () => Promise<void>
  /** The welcome guide is due at this start (it then leads into registration itself). */
  welcomePending?: () => boolean
  isLoggedIn: () => boolean
  countUsers: () => Promise<number>
  openRegister: () => void
  loadAccountData: () => Promise<void>
  toast: (message: string) => void
  /** The host loaded the page again after its web process ended (true once). */
  reloadedAfterCrash?: () => boolean
  /** Restores the stored notes batch (without waiting). */
  restoreNotesBatch?: () => void
  installListeners: () => void
  scheduleThumbnailConversion: () => void
}

export const RELOADED_AFTER_CRASH_TEXT = '页面意外退出，已重新载入'

/** Runs the start-up; resolves with the exit unlisten function when subscribed. */
export async function startMainWindow(s: StartSteps): Promise<(() => void) | null> {
  let unlisten: (() => void) | null = null
  try {
    unlisten = await s.subscribeExit()
  } catch (e) {
    console.info('[App] 未在桌面外壳中运行，不接管窗口关闭请求', e)
  }

  // The account first: the window draws what depends on it only once it is
  // known, and the clean-ups below can take long on a large catalogue.
  try {
    await s.restoreSession()
  } catch (e) {
    console.warn('校验本地登录状态失败', e)
  }

  let purged: OrphanCounts = { photos: 0, albums: 0, sessions: 0, total: 0 }
  try {
    purged = await s.purgeOrphanRecords()
  } catch (e) {
    console.warn('[App] 清理无归属旧数据失败，本次启动继续', e)
  }

  try {
    const keys = await s.purgeVanishedAccountKeys()
    if (keys > 0) console.info('[App] 已清理 ' + keys + ' 条无归属本机记忆')
  } catch (e) {
    console.warn('[App] 清理无归属本机记忆失败，本次启动继续', e)
  }

  if (!s.welcomePending?.() && !s.isLoggedIn()) {
    try {
      if ((await s.countUsers()) === 0) s.openRegister()
    } catch (e) {
      console.warn('检查本地账号失败', e)
    }
  }

  try {
    await s.loadAccountData()
  } catch (e) {
    console.error('[App] 读取相册失败', e)
  }

  if (purged.total > 0) s.toast('已清理 ' + purged.total + ' 条无归属旧数据，当前账号只会看到自己的照片')
  if (s.reloadedAfterCrash?.()) s.toast(RELOADED_AFTER_CRASH_TEXT)

  if (s.isLoggedIn()) s.restoreNotesBatch?.()

  s.installListeners()
  s.scheduleThumbnailConversion()
  return unlisten
}

export interface ConversionDeps {
  isUnmounted: () => boolean
  currentUserId: () => number | null
  convert: () => Promise<{ converted?: number } | null | undefined>
  reload: () => Promise<void>
}

/**
 * Converts legacy thumbnails once, when the page is idle. Reloads the photos
 * only when something was converted and the same account is still shown.
 */
export function makeThumbnailConversionScheduler(deps: ConversionDeps) {
  let scheduled = false
  async function run() {
    if (deps.isUnmounted()) return
    const user = deps.currentUserId()
    try {
      const result = await deps.convert()
      if (deps.isUnmounted() || !result || !(Number(result.converted) > 0) || deps.currentUserId() !== user) return
      await deps.reload()
    } catch (e) {
      console.warn('[App] 历史照片缩略图后台迁移失败，下次启动会重试', e)
    }
  }
  return function scheduleThumbnailConversion() {
    if (scheduled) return
    scheduled = true
    const g = globalThis as typeof globalThis & { requestIdleCallback?: (cb: () => void, o?: { timeout: number }) => number }
    if (typeof g.requestIdleCallback === 'function') g.requestIdleCallback(() => void run(), { timeout: 4000 })
    else setTimeout(() => void run(), 1200)
  }
}
