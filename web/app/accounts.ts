// Local accounts: user records, the checks of the log-in/register dialog, the
// cached log-in and the storage clean-up that runs at account boundaries.
import {
  appDb,
  newAccountKey,
  nextUserId,
  purgeAccountMemoryKeys,
  purgeForeignMemoryKeys,
  purgeOrphanRecords,
  fail,
  ok,
  type Result,
} from '../store'
import type { UserRecord } from '../store'
import { hashPassword, needsRehash, verifyPassword } from './password'

export const SESSION_CACHE_KEY = 'moravel:current-user'
export const PASSWORD_MIN_LENGTH = 6
export const USERNAME_MAX_LENGTH = 20

export interface CurrentUser {
  id: number
  username: string
  avatar: string
  accountKey: string
}

export type AuthMode = 'login' | 'register'

export interface AuthInput {
  mode: AuthMode
  username: string
  password: string
  confirmPassword: string
}

export interface SignedIn {
  user: CurrentUser
  /** What registering cleared before the new account was made (0 for a log-in). */
  purgedPhotos: number
  purgedKeys: number
}

export type AuthResult = Result<SignedIn>

export const USER_MISSING_TEXT = '账号不存在，请重新登录后再试'
export const WRONG_PASSWORD_TEXT = '当前密码不正确'

function storage(): Storage | null {
  try {
    return globalThis.localStorage ?? null
  } catch {
    return null
  }
}

/** The dialog's checks in order; "" when the input may be submitted. */
export function checkAuthInput(input: AuthInput): string {
  const name = input.username.trim()
  if (!name) return '请输入用户名'
  if (!input.password) return '请输入密码'
  if (input.password.length < PASSWORD_MIN_LENGTH) return '密码至少需要 6 位字符'
  if (input.mode === 'register' && input.password !== input.confirmPassword) return '两次输入的密码不一致'
  return ''
}

/** The first user whose name equals the given one, ignoring case and surrounding blanks. */
export async function findUserByName(name: string): Promise<UserRecord | null> {
  const wanted = String(name ?? '').trim().toLowerCase()
  if (!wanted) return null
  const found = await appDb.users
    .filter((u) => typeof u.username === 'string' && u.username.toLowerCase() === wanted)
    .first()
  return found ?? null
}

/** The account's key, creating and storing one for an older account without it. */
export async function ensureAccountKey(user: { id?: number | null; accountKey?: unknown }): Promise<string> {
  if (typeof user.accountKey === 'string' && user.accountKey.trim()) return user.accountKey.trim()
  if (user.id == null) throw new Error('缺少账号 id，无法生成本机记忆标识')
  const key = newAccountKey()
  const updated = await appDb.users.update(user.id, { accountKey: key })
  if (!updated) throw new Error('账号不存在，无法写本机记忆标识')
  return key
}

async function existingUserIds(): Promise<number[]> {
  const keys = await appDb.users.toCollection().primaryKeys()
  return keys.map(Number).filter((n) => Number.isInteger(n) && n > 0)
}

/**
 * Removes the per-account storage keys of accounts that no longer exist.
 * An unreadable account list counts 0 keys.
 */
export async function purgeVanishedAccountKeys(): Promise<number> {
  const store = storage()
  let ids: number[]
  try {
    ids = await existingUserIds()
  } catch (e) {
    console.error('[App] 读取账号列表失败，跳过本机记忆清理', e)
    return 0
  }
  if (!store) {
    console.error('[App] 读取账号列表失败，跳过本机记忆清理')
    return 0
  }
  return purgeForeignMemoryKeys(store, ids)
}

function toCurrentUser(rec: UserRecord, accountKey: string): CurrentUser {
  return {
    id: rec.id,
    username: rec.username,
    avatar: typeof rec.avatar === 'string' ? rec.avatar : '',
    accountKey,
  }
}

export async function registerAccount(username: string, password: string): Promise<AuthResult> {
  const name = username.trim()
  if (await findUserByName(name)) return fail('already_exists', '该用户名已被使用，请换一个')
  const purge = await purgeOrphanRecords()
  const purgedKeys = await purgeVanishedAccountKeys()
  const accountKey = newAccountKey()
  const id = await nextUserId()
  const digest = await hashPassword(password)
  const record: UserRecord = { id, username: name, password: digest, createdAt: Date.now(), avatar: '', accountKey }
  await appDb.users.add(record)
  const store = storage()
  if (store) purgeAccountMemoryKeys(store, id)
  return ok({ user: { id, username: name, avatar: '', accountKey }, purgedPhotos: purge.photos, purgedKeys })
}

export async function loginAccount(username: string, password: string): Promise<AuthResult> {
  const rec = await findUserByName(username)
  if (!rec) return fail('not_found', '用户不存在，请先注册')
  if (!(await verifyPassword(password, rec.password))) return fail('refused', '密码错误，请重试')
  if (needsRehash(rec.password)) {
    // An older stored form logged in: replace it by the salted form now.
    try {
      await appDb.users.update(rec.id, { password: await hashPassword(password) })
    } catch (e) {
      console.warn('[App] 更新密码存储格式失败，下次登录再试', e)
    }
  }
  const accountKey = await ensureAccountKey(rec)
  return ok({ user: toCurrentUser(rec, accountKey), purgedPhotos: 0, purgedKeys: 0 })
}

export function registerToast(username: string, purgedPhotos: number, purgedKeys: number): string {
  if (purgedPhotos > 0 || purgedKeys > 0) {
    return `注册成功，欢迎您，${username}；已隔离 ${purgedPhotos} 张无归属旧照片 / ${purgedKeys} 条旧记忆`
  }
  return `注册成功，欢迎您，${username}`
}

export function saveSessionCache(user: CurrentUser): void {
  try {
    const value = JSON.stringify({
      id: user.id,
      username: user.username,
      accountKey: typeof user.accountKey === 'string' ? user.accountKey : '',
    })
    const store = storage()
    if (!store) throw new Error('no storage')
    store.setItem(SESSION_CACHE_KEY, value)
  } catch (e) {
    console.warn('无法写入本地登录缓存', e)
  }
}

export function clearSessionCache(): void {
  try {
    storage()?.removeItem(SESSION_CACHE_KEY)
  } catch (e) {
    console.warn('清除本地登录缓存失败', e)
  }
}

/** The cached log-in, when it still names an existing user with the same name. */
export async function restoreSession(): Promise<CurrentUser | null> {
  let cached: { id?: unknown; username?: unknown } | null
  try {
    const raw = storage()?.getItem(SESSION_CACHE_KEY)
    if (raw == null) return null
    cached = JSON.parse(raw)
  } catch (e) {
    console.warn('读取本地登录缓存失败', e)
    return null
  }
  if (!cached || typeof cached !== 'object' || !cached.username) return null
  try {
    const id = cached.id == null ? NaN : Number(cached.id)
    const rec = Number.isFinite(id) ? await appDb.users.get(id) : undefined
    if (rec && rec.username === cached.username) {
      const key = await ensureAccountKey(rec)
      return toCurrentUser(rec, key)
    }
    storage()?.removeItem(SESSION_CACHE_KEY)
    return null
  } catch (e) {
    console.warn('校验本地登录状态失败', e)
    return null
  }
}

/**
 * Writes the avatar; fails when the user record does not exist. The record is
 * looked up first because an update that changes nothing counts no record.
 */
export async function writeAvatar(userId: number, avatar: unknown): Promise<string> {
  const value = typeof avatar === 'string' ? avatar : ''
  await appDb.transaction('rw', appDb.users, async () => {
    const rec = await appDb.users.get(userId)
    if (!rec) throw new Error('账号不存在')
    await appDb.users.update(userId, { avatar: value })
  })
  return value
}

export async function countUsers(): Promise<number> {
  return appDb.users.count()
}

/**
 * Replaces the account's password when the current one matches the stored
 * value (any accepted stored form); the new one is stored in the salted form.
 * A missing account fails with `not_found`, a wrong current password with
 * `refused`, each with the text the password form shows.
 */
export async function changeAccountPassword(userId: number, currentPassword: string, newPassword: string): Promise<Result> {
  const rec = await appDb.users.get(userId)
  if (!rec) return fail('not_found', USER_MISSING_TEXT)
  if (!(await verifyPassword(currentPassword, rec.password))) return fail('refused', WRONG_PASSWORD_TEXT)
  const digest = await hashPassword(newPassword)
  await appDb.users.update(userId, { password: digest })
  return ok()
}
