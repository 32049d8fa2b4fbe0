// The password tab's form and its checks, in the order the user meets them.
import type { Result } from '../store'

const NEW_PASSWORD_MIN_LENGTH = 6

export interface PasswordForm {
  oldPassword: string
  newPassword: string
  confirmPassword: string
}

/** The first problem of the form ("" when it may be submitted). Texts are taken exactly as typed. */
export function passwordFormProblem(userId: unknown, form: PasswordForm): string {
  if (typeof userId !== 'number' || !Number.isFinite(userId)) return '账号状态异常，请重新登录后再试'
  if (!form.oldPassword) return '请输入当前密码'
  if (!form.newPassword) return '请输入新密码'
  if (form.newPassword.length < NEW_PASSWORD_MIN_LENGTH) return '新密码至少需要 6 位字符'
  if (form.newPassword === form.oldPassword) return '新密码不能与当前密码相同'
  if (form.confirmPassword !== form.newPassword) return '两次输入的新密码不一致'
  return ''
}

/** The answer of the account store to a change request: a refusal carries the text to show. */
export type PasswordChangeOutcome = Result
