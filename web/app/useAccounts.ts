// The main window's account state and the log-in/register dialog.
import { computed, reactive, ref } from 'vue'
import { purgeOrphanRecords } from '../store'
import {
  checkAuthInput,
  clearSessionCache,
  loginAccount,
  purgeVanishedAccountKeys,
  registerAccount,
  registerToast,
  restoreSession as readCachedSession,
  saveSessionCache,
  writeAvatar,
  type AuthMode,
  type CurrentUser,
} from './accounts'

export const LOGIN_REQUIRED_TEXT = '为了管理您的专属照片/图像，请登录您的账号。'

export interface AccountHooks {
  toast: (message: string) => void
  /** Drops everything the previous account had on screen (first step of every account change). */
  resetAccountBoundary: () => void
  /** Loads the new account's albums and photos. */
  loadAccountData: () => Promise<void>
  /** Runs before a log-out clears the user (store per-account work, reset kept views). */
  beforeLogout?: () => void
  /** Releases cached image URLs. */
  releaseImageUrls?: () => void
}

export function useAccounts(hooks: AccountHooks) {
  const currentUser = ref<CurrentUser | null>(null)
  const currentUserId = computed<number | null>(() => (currentUser.value ? currentUser.value.id : null))
  const currentAccountKey = computed(() => currentUser.value?.accountKey ?? '')
  // False until the start has read the kept log-in (or found none): until then
  // nothing that depends on who is logged in may be drawn or asked.
  const accountDecided = ref(false)

  const authOpen = ref(false)
  const authForm = reactive({
    mode: 'login' as AuthMode,
    username: '',
    password: '',
    confirmPassword: '',
    error: '',
    busy: false,
  })
  const logoutConfirmOpen = ref(false)

  function openAuthDialog(mode?: AuthMode) {
    authForm.mode = mode === 'register' ? 'register' : 'login'
    authForm.username = ''
    authForm.password = ''
    authForm.confirmPassword = ''
    authForm.error = ''
    authForm.busy = false
    authOpen.value = true
  }

  function closeAuthDialog() {
    authOpen.value = false
    authForm.error = ''
    authForm.username = ''
    authForm.password = ''
    authForm.confirmPassword = ''
  }

  function switchAuthMode(mode: AuthMode) {
    authForm.mode = mode === 'register' ? 'register' : 'login'
    authForm.error = ''
    authForm.confirmPassword = ''
  }

  /** A value typed into the log-in form; typing clears the last error. */
  function setAuthField(field: 'username' | 'password' | 'confirmPassword', value: string) {
    authForm[field] = value
    authForm.error = ''
  }

  function requireLogin(): boolean {
    if (currentUser.value) return true
    hooks.toast(LOGIN_REQUIRED_TEXT)
    openAuthDialog('login')
    return false
  }

  async function afterAccountChange() {
    hooks.resetAccountBoundary()
    try {
      await purgeOrphanRecords()
    } catch (e) {
      console.warn('[App] 账号切换时清理无归属旧数据失败', e)
    }
    try {
      await purgeVanishedAccountKeys()
    } catch (e) {
      console.warn('[App] 账号切换时清理无归属本机记忆失败', e)
    }
    try {
      await hooks.loadAccountData()
    } catch (e) {
      console.error('[App] 读取账号数据失败', e)
    }
  }

  async function submitAuthForm() {
    if (authForm.busy) return
    const mode = authForm.mode
    const name = authForm.username.trim()
    const password = authForm.password
    authForm.error = ''
    const problem = checkAuthInput({ mode, username: name, password, confirmPassword: authForm.confirmPassword })
    if (problem) {
      authForm.error = problem
      return
    }
    authForm.busy = true
    try {
      const result = mode === 'register' ? await registerAccount(name, password) : await loginAccount(name, password)
      if (!result.ok) {
        authForm.error = result.message
        return
      }
      const { user, purgedPhotos, purgedKeys } = result.value
      currentUser.value = user
      saveSessionCache(user)
      await afterAccountChange()
      closeAuthDialog()
      if (mode === 'register') hooks.toast(registerToast(user.username, purgedPhotos, purgedKeys))
    } catch (e) {
      console.error('登录 / 注册失败', e)
      authForm.error = '操作失败，请检查控制台后重试'
    } finally {
      authForm.busy = false
    }
  }

  async function restoreSession() {
    try {
      currentUser.value = await readCachedSession()
    } finally {
      accountDecided.value = true
    }
  }

  function requestLogout() {
    logoutConfirmOpen.value = true
  }

  function cancelLogout() {
    logoutConfirmOpen.value = false
  }

  async function logout() {
    logoutConfirmOpen.value = false
    hooks.beforeLogout?.()
    currentUser.value = null
    hooks.releaseImageUrls?.()
    clearSessionCache()
    await afterAccountChange()
  }

  function switchAccount() {
    openAuthDialog('login')
  }

  async function updateAvatar(value: unknown) {
    const user = currentUser.value
    if (!user) return
    try {
      const avatar = await writeAvatar(user.id, value)
      if (currentUser.value && currentUser.value.id === user.id) currentUser.value = { ...currentUser.value, avatar }
      hooks.toast(avatar ? '头像已更新' : '已恢复默认头像')
    } catch (e) {
      console.error('更新头像失败', e)
      hooks.toast('头像更新失败，请重试')
    }
  }

  return {
    currentUser,
    currentUserId,
    currentAccountKey,
    accountDecided,
    authOpen,
    authForm,
    logoutConfirmOpen,
    openAuthDialog,
    closeAuthDialog,
    switchAuthMode,
    setAuthField,
    submitAuthForm,
    requireLogin,
    restoreSession,
    requestLogout,
    cancelLogout,
    logout,
    switchAccount,
    updateAvatar,
    afterAccountChange,
  }
}
