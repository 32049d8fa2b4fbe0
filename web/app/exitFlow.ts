// The main window's side of the close handshake: every close request is
// acknowledged at once (so the host's watchdog never ends the program while
// the user thinks) and answered with the exit dialog.
import { nextTick, ref } from 'vue'
import { ackCloseRequest, invoke, quitApp, type Result } from '../shell'

export interface ExitFlowOptions {
  /** Runs before quitting (closes the slideshow). */
  beforeQuit?: () => void
  /** Awaited before quitting (a running import stores what it has finished). */
  settleBeforeQuit?: () => Promise<void>
  /**
   * Awaited before quitting, but at most `keepLimitMs`: the views write what
   * they keep (the workshop's scene) and answer the ones whose write failed.
   */
  keepBeforeQuit?: () => Promise<readonly string[] | void>
  keepLimitMs?: number
  ack?: (seq: number) => Promise<unknown>
  quit?: () => Promise<unknown>
  destroyWindow?: () => Promise<Result<unknown>>
  closePage?: () => void
}

/** How long quitting waits for the views to write what they keep. */
export const KEEP_BEFORE_QUIT_MS = 2000

/** The value of `run` when it settles within `ms`, else undefined; never rejects. */
export function settleWithin<T>(run: Promise<T>, ms: number): Promise<T | undefined> {
  let timer: ReturnType<typeof setTimeout> | undefined
  const limit = new Promise<undefined>((resolve) => (timer = setTimeout(() => resolve(undefined), ms)))
  const done = run.catch((e) => {
    console.error('[App] 退出前保存现场失败', e)
    return undefined
  })
  return Promise.race([done, limit]).finally(() => clearTimeout(timer))
}

export function useExitFlow(opts: ExitFlowOptions = {}) {
  const ack = opts.ack ?? ((seq: number) => ackCloseRequest(seq))
  const quit = opts.quit ?? (() => quitApp())
  const destroyWindow = opts.destroyWindow ?? (() => invoke('plugin:window|destroy'))
  const closePage = opts.closePage ?? (() => window.close())

  const exitDialogOpen = ref(false)
  const quitInProgress = ref(false)
  /** The views whose state could not be written before quitting: the dialog says so and quits only when asked again. */
  const unsaved = ref<readonly string[]>([])

  function onExitRequested(seq: number) {
    exitDialogOpen.value = true
    Promise.resolve()
      .then(() => ack(seq))
      .catch((e) => console.warn('关闭请求回执失败', e))
  }

  function cancelExit() {
    exitDialogOpen.value = false
    unsaved.value = []
  }

  async function confirmQuit() {
    if (quitInProgress.value) return
    quitInProgress.value = true
    // Asked again after being told what was not saved: quit without writing again.
    const anyway = unsaved.value.length > 0
    exitDialogOpen.value = false
    opts.beforeQuit?.()
    await nextTick()
    const keepLimit = opts.keepLimitMs ?? KEEP_BEFORE_QUIT_MS
    const [, failed] = await Promise.all([
      opts.settleBeforeQuit?.().catch((e) => console.error('[App] 退出前收尾失败', e)),
      !anyway && opts.keepBeforeQuit ? settleWithin(Promise.resolve().then(opts.keepBeforeQuit), keepLimit) : undefined,
    ])
    if (failed && failed.length > 0) {
      // Said before the program closes: the user goes back, or quits anyway.
      unsaved.value = [...failed]
      exitDialogOpen.value = true
      quitInProgress.value = false
      return
    }
    try {
      await quit()
      return // the host ends the process
    } catch (e) {
      console.error('[App] 退出失败', e)
    }
    const destroyed = await destroyWindow().catch((e: unknown) => ({ ok: false, message: String(e) }) as const)
    if (!destroyed.ok) {
      try {
        closePage()
      } catch {
        // nothing left to try; the button is armed again below
      }
    }
    quitInProgress.value = false
  }

  return { exitDialogOpen, quitInProgress, unsaved, onExitRequested, cancelExit, confirmQuit }
}
