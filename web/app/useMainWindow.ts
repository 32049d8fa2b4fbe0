// The main window's life: the start-up steps once it is mounted (close
// requests, clean-ups, the session, the first account load, the window's
// keys), the window theme following the page's, and the clean-up when it goes.
import { onBeforeUnmount, onMounted, watch } from 'vue'
import type { Frame } from '../frame'
import { useExitHandover } from '../gate'
import { listen, setWindowTheme, takeReloadedAfterCrash } from '../shell'
import { convertStoredThumbnails, purgeOrphanRecords, releaseAllCoverUrls, releaseAllThumbUrls } from '../store'
import { clearToast, disconnectLazyTiles, showToast, themeMode } from '../ui'
import { countUsers, purgeVanishedAccountKeys } from './accounts'
import type { useExitFlow } from './exitFlow'
import { handleGlobalKeydown, type GlobalKeyContext } from './keys'
import { makeThumbnailConversionScheduler, startMainWindow } from './mainWindow'
import type { useAccounts } from './useAccounts'

export interface MainWindowDeps {
  frame: Pick<Frame, 'hooks'>
  accounts: Pick<ReturnType<typeof useAccounts>, 'restoreSession' | 'currentUser' | 'openAuthDialog'>
  exit: Pick<ReturnType<typeof useExitFlow>, 'onExitRequested'>
  /** the welcome guide is due (it leads into registration itself) */
  welcomePending: () => boolean
  /** reads the library snapshot again (after stored thumbnails were converted) */
  reloadSnapshot: () => Promise<unknown>
  keys: GlobalKeyContext
}

/** Lets go of the object URLs of thumbnails and album covers. */
export function releaseImageUrls(): void {
  releaseAllThumbUrls()
  releaseAllCoverUrls()
}

/** The window theme follows the page theme; a window without the theme service keeps its own. */
function followWindowTheme() {
  watch(
    themeMode,
    (mode) => {
      try {
        Promise.resolve(setWindowTheme(mode)).catch(() => {
          // outside the desktop shell there is no window theme to set
        })
      } catch {
        // a window without the theme service keeps its own theme
      }
    },
    { immediate: true },
  )
}

export function useMainWindow(d: MainWindowDeps): void {
  const { frame, accounts } = d
  // The gate answers close requests until our own subscription is in place.
  const releaseGateExit = useExitHandover()
  let unmounted = false
  let unlistenExit: (() => void) | null = null
  let listening = false
  const onKeydown = (e: KeyboardEvent) => handleGlobalKeydown(e, d.keys)

  const scheduleThumbnailConversion = makeThumbnailConversionScheduler({
    isUnmounted: () => unmounted,
    currentUserId: () => accounts.currentUser.value?.id ?? null,
    convert: () => convertStoredThumbnails(),
    reload: async () => void (await d.reloadSnapshot()),
  })

  followWindowTheme()

  onMounted(async () => {
    const off = await startMainWindow({
      subscribeExit: async () => {
        const off = await listen<number>('app-exit-requested', (seq) => d.exit.onExitRequested(seq))
        releaseGateExit()
        return off
      },
      purgeOrphanRecords,
      purgeVanishedAccountKeys,
      restoreSession: accounts.restoreSession,
      welcomePending: d.welcomePending,
      isLoggedIn: () => accounts.currentUser.value !== null,
      countUsers,
      openRegister: () => accounts.openAuthDialog('register'),
      loadAccountData: () => frame.hooks.runAccountLoad(),
      toast: showToast,
      reloadedAfterCrash: () => takeReloadedAfterCrash(),
      installListeners: () => {
        if (unmounted || listening) return
        listening = true
        window.addEventListener('keydown', onKeydown)
      },
      scheduleThumbnailConversion,
    })
    if (unmounted) off?.()
    else unlistenExit = off
  })

  onBeforeUnmount(() => {
    unmounted = true
    unlistenExit?.()
    unlistenExit = null
    window.removeEventListener('keydown', onKeydown)
    frame.hooks.runStop()
    releaseImageUrls()
    clearToast()
    disconnectLazyTiles()
  })
}
