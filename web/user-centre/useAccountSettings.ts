// The account's own settings: its avatar and the password form.
import { reactive, ref } from 'vue'
import { choosePicture, extensionsOfTypes, type ChosenPicture } from '../store'
import { AVATAR_ACCEPT, AVATAR_READ_FAILED, avatarFileProblem, readAvatarFile, scaleAvatar } from './avatar'
import { passwordFormProblem, type PasswordChangeOutcome } from './passwordForm'

const PASSWORD_SWITCH_BACK_MS = 720

export type PasswordField = 'oldPassword' | 'newPassword' | 'confirmPassword'

export interface AccountSettingsDeps {
  userId: () => number | null
  updateAvatar: (dataUrl: string) => void
  changeAccountPassword: (userId: number, current: string, next: string) => Promise<PasswordChangeOutcome>
  /** Shows the save flash of the password button. */
  flashSave?: () => void
  /** The new password is saved; the form has been emptied. */
  passwordChanged: () => void
  /** The host's file dialog for one picture (null: closed without a choice). */
  chooseAvatar?: () => Promise<ChosenPicture | null>
}

const chooseAvatarPicture = () => choosePicture({ title: '选择头像图片', extensions: extensionsOfTypes(AVATAR_ACCEPT) })

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms))

export function useAccountSettings(deps: AccountSettingsDeps) {
  const avatarError = ref('')
  const avatarReading = ref(false)

  let choosing = false

  /** The avatar button: the host's dialog for one picture, then that picture as the avatar. */
  async function pickAvatar() {
    if (avatarReading.value || choosing) return
    avatarError.value = ''
    choosing = true
    let picture: ChosenPicture | null
    try {
      picture = await (deps.chooseAvatar ?? chooseAvatarPicture)()
    } catch (err) {
      console.error('读取头像失败', err)
      avatarError.value = AVATAR_READ_FAILED
      return
    } finally {
      choosing = false
    }
    await onAvatarFile(picture)
  }

  async function onAvatarFile(picture: ChosenPicture | null) {
    if (!picture) return
    const problem = avatarFileProblem(picture)
    if (problem) {
      avatarError.value = problem
      return
    }
    avatarReading.value = true
    avatarError.value = ''
    try {
      const url = await readAvatarFile(await picture.read())
      deps.updateAvatar(await scaleAvatar(url))
    } catch (err) {
      console.error('读取头像失败', err)
      avatarError.value = AVATAR_READ_FAILED
    } finally {
      avatarReading.value = false
    }
  }

  const passwordForm = reactive({ oldPassword: '', newPassword: '', confirmPassword: '', error: '', saving: false })

  function resetPasswordForm() {
    passwordForm.oldPassword = ''
    passwordForm.newPassword = ''
    passwordForm.confirmPassword = ''
    passwordForm.error = ''
    passwordForm.saving = false
  }

  function setPasswordField(field: PasswordField, value: string) {
    passwordForm[field] = value
    passwordForm.error = ''
  }

  async function changePassword() {
    if (passwordForm.saving) return
    passwordForm.error = ''
    const id = deps.userId()
    const problem = passwordFormProblem(id ?? Number.NaN, passwordForm)
    if (problem || id === null) {
      passwordForm.error = problem
      return
    }
    passwordForm.saving = true
    try {
      const outcome = await deps.changeAccountPassword(id, passwordForm.oldPassword, passwordForm.newPassword)
      if (!outcome.ok) {
        passwordForm.error = outcome.message
        return
      }
      deps.flashSave?.()
      await sleep(PASSWORD_SWITCH_BACK_MS)
      resetPasswordForm()
      deps.passwordChanged()
    } catch (e) {
      console.error('[UserCenter] 修改密码失败', e)
      passwordForm.error = '修改失败，请稍后重试'
    } finally {
      passwordForm.saving = false
    }
  }

  return { avatarError, avatarReading, passwordForm, pickAvatar, resetPasswordForm, setPasswordField, changePassword }
}
