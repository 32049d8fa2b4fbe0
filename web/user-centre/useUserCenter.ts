// State and verbs of the user centre: the menu and the settings dialog, the
// Escape chain over everything it shows, and the parts it is made of (how it
// speaks, the account's settings, the statistics, the maintenance jobs).
import { ref } from 'vue'
import type { PasswordChangeOutcome } from './passwordForm'
import { useAccountSettings } from './useAccountSettings'
import { useCentreFeedback } from './useCentreFeedback'
import { useJobs, type UserCenterUser } from './useJobs'
import { useStatistics } from './useStatistics'

export type { UserCenterUser }

export type AccountMenuAction = 'settings' | 'switch-account' | 'logout'

export interface UserCenterDeps {
  user: () => UserCenterUser | null
  /** Shows a message in the main window; false when nobody listens (the centre shows its own). */
  toast: (text: string) => boolean
  updateAvatar: (dataUrl: string) => void
  restored: () => void
  changeAccountPassword: (userId: number, current: string, next: string) => Promise<PasswordChangeOutcome>
  /** Shows the save flash of the password button. */
  flashSave?: () => void
}

export function useUserCenter(deps: UserCenterDeps) {
  const userId = () => deps.user()?.id ?? null

  const menuOpen = ref(false)
  const settingsOpen = ref(false)
  const tab = ref<'overview' | 'password'>('overview')

  const feedback = useCentreFeedback(deps.toast)
  const statistics = useStatistics(userId, () => settingsOpen.value)
  const account = useAccountSettings({
    userId,
    updateAvatar: deps.updateAvatar,
    changeAccountPassword: deps.changeAccountPassword,
    flashSave: deps.flashSave,
    passwordChanged: () => {
      tab.value = 'overview'
      feedback.showUserCenterToast('密码修改成功，请牢记新密码')
    },
  })
  const jobs = useJobs({
    user: deps.user,
    toast: feedback.showUserCenterToast,
    confirm: feedback.userCenterConfirm,
    restored: deps.restored,
    statistics,
  })

  function toggleMenu() {
    menuOpen.value = !menuOpen.value
    if (menuOpen.value) account.avatarError.value = ''
  }

  function openSettings() {
    menuOpen.value = false
    account.avatarError.value = ''
    tab.value = 'overview'
    account.resetPasswordForm()
    settingsOpen.value = true
    statistics.refresh()
  }

  function showPasswordTab() {
    account.resetPasswordForm()
    tab.value = 'password'
  }

  function onUserCenterKeydown(e: KeyboardEvent) {
    if (e.key !== 'Escape') return
    if ((globalThis as { __moravelPrinting?: boolean }).__moravelPrinting) return
    let act: (() => void) | null = null
    if (jobs.overlays.value.length) act = jobs.cancelTopJob
    else if (feedback.prompt.open) act = () => feedback.answerPrompt(false)
    else if (settingsOpen.value) {
      act = () => {
        if (tab.value === 'password') tab.value = 'overview'
        else settingsOpen.value = false
      }
    } else if (menuOpen.value) act = () => (menuOpen.value = false)
    if (!act) return
    e.preventDefault()
    e.stopPropagation()
    act()
  }

  /** Anything of the centre that covers the window or takes the keys. */
  function anyOpen(): boolean {
    return menuOpen.value || settingsOpen.value || feedback.prompt.open || jobs.overlays.value.length > 0
  }

  /** Another account: everything of the previous one closes. */
  function onUserChanged() {
    menuOpen.value = false
    settingsOpen.value = false
    account.avatarError.value = ''
    statistics.scheduleBadgeCheck()
  }

  function dispose() {
    jobs.dispose()
    feedback.dispose()
    statistics.dispose()
  }

  return {
    menuOpen,
    settingsOpen,
    tab,
    feedback,
    account,
    statistics,
    jobs,
    toggleMenu,
    openSettings,
    showPasswordTab,
    onUserCenterKeydown,
    anyOpen,
    onUserChanged,
    dispose,
  }
}
