import 'fake-indexeddb/auto'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { MemoryStorage } from '../ui/testing/testStorage'

vi.mock('../store', async () => ({
  ...(await import('../store/db')),
  ...(await import('../store/accountScope')),
  ...(await import('../shell/result')),
}))

import { appDb } from '../store/db'
import {
  changeAccountPassword,
  checkAuthInput,
  findUserByName,
  loginAccount,
  registerAccount,
  restoreSession,
  SESSION_CACHE_KEY,
} from './accounts'
import { useAccounts } from './useAccounts'

const SHA256_ABC123 = '6ca13d52ca70c883e0f0bb101e425a89e8624de51db2d2392593af6a84118090'
let storage: MemoryStorage

beforeEach(async () => {
  storage = new MemoryStorage()
  vi.stubGlobal('localStorage', storage)
  await appDb.open()
  await Promise.all([appDb.users.clear(), appDb.photos.clear(), appDb.albums.clear(), appDb.sessions.clear()])
})

afterEach(() => {
  vi.unstubAllGlobals()
})

function makeAccounts() {
  const toasts: string[] = []
  const calls: string[] = []
  const acc = useAccounts({
    toast: (m) => toasts.push(m),
    resetAccountBoundary: () => calls.push('reset'),
    loadAccountData: async () => {
      calls.push('load')
    },
    beforeLogout: () => calls.push('beforeLogout'),
    releaseImageUrls: () => calls.push('release'),
  })
  return { acc, toasts, calls }
}

async function submit(acc: ReturnType<typeof useAccounts>, mode: 'login' | 'register', username: string, password: string, confirm = password) {
  acc.openAuthDialog(mode)
  acc.authForm.username = username
  acc.authForm.password = password
  acc.authForm.confirmPassword = confirm
  await acc.submitAuthForm()
}

describe('log-in dialog checks', () => {
  it.each([
    ['login', '', '', '', '请输入用户名'],
    ['login', '   ', 'abc123', '', '请输入用户名'],
    ['login', 'Alice', '', '', '请输入密码'],
    ['login', 'Alice', '12345', '', '密码至少需要 6 位字符'],
    ['register', 'Alice', '12345', 'x', '密码至少需要 6 位字符'],
    ['register', 'Alice', 'abc123', 'abc124', '两次输入的密码不一致'],
    ['register', 'Alice', 'abc123', 'abc123', ''],
    ['login', 'Alice', 'abc123', 'whatever', ''],
  ] as const)('%s %j / %j / %j → %j', (mode, username, password, confirmPassword, expected) => {
    expect(checkAuthInput({ mode, username, password, confirmPassword })).toBe(expected)
  })

  it('refuses a short password before touching the database', async () => {
    const spy = vi.spyOn(appDb.users, 'filter')
    const { acc } = makeAccounts()
    await submit(acc, 'login', 'Alice', '12345')
    expect(acc.authForm.error).toBe('密码至少需要 6 位字符')
    expect(spy).not.toHaveBeenCalled()
    spy.mockRestore()
  })
})

describe('register and log in', () => {
  it('registers, refuses the same name in another case, logs in with capitals and a blank', async () => {
    const { acc, toasts } = makeAccounts()
    await submit(acc, 'register', 'Alice', 'abc123')
    expect(toasts).toEqual(['注册成功，欢迎您，Alice'])
    expect(acc.currentUser.value).toMatchObject({ id: 1, username: 'Alice', avatar: '' })
    expect(acc.authOpen.value).toBe(false)
    const stored = await appDb.users.get(1)
    expect(stored!.password.startsWith('pbkdf2-sha256$600000$')).toBe(true)
    expect(stored!.accountKey).toMatch(/^acct-/)
    expect(JSON.parse(storage.getItem(SESSION_CACHE_KEY)!)).toEqual({ id: 1, username: 'Alice', accountKey: stored!.accountKey })

    await submit(acc, 'register', 'alice', 'zzz999')
    expect(acc.authForm.error).toBe('该用户名已被使用，请换一个')
    expect(await appDb.users.count()).toBe(1)

    const { acc: other } = makeAccounts()
    await submit(other, 'login', 'ALICE ', 'abc123')
    expect(other.authForm.error).toBe('')
    expect(other.currentUser.value?.username).toBe('Alice')
  })

  it.each([
    ['wrong password', 'Alice', 'abc999', '密码错误，请重试'],
    ['unknown user', 'Bob', 'abc123', '用户不存在，请先注册'],
  ])('log-in refused: %s', async (_label, name, password, error) => {
    await registerAccount('Alice', 'abc123')
    const { acc } = makeAccounts()
    await submit(acc, 'login', name, password)
    expect(acc.authForm.error).toBe(error)
    expect(acc.currentUser.value).toBeNull()
    expect(acc.authOpen.value).toBe(true)
  })

  it('fails registration with the generic error when WebCrypto is missing, storing nothing', async () => {
    vi.stubGlobal('crypto', undefined)
    const err = vi.spyOn(console, 'error').mockImplementation(() => {})
    const { acc } = makeAccounts()
    await submit(acc, 'register', 'Alice', 'abc123')
    expect(acc.authForm.error).toBe('操作失败，请检查控制台后重试')
    expect(acc.authForm.busy).toBe(false)
    expect(await appDb.users.count()).toBe(0)
    err.mockRestore()
  })

  it.each([
    ['64-hex digest', SHA256_ABC123],
    ['plain form', 'plain:abc123'],
  ])('an account stored with the %s logs in and is rewritten in the salted form', async (_label, legacy) => {
    await appDb.users.add({ id: 4, username: 'Old', password: legacy, createdAt: 1, avatar: '', accountKey: '' })
    const result = await loginAccount('old', 'abc123')
    expect(result.ok).toBe(true)
    const rec = await appDb.users.get(4)
    expect(rec!.password.startsWith('pbkdf2-sha256$600000$')).toBe(true)
    expect(rec!.accountKey).toMatch(/^acct-/)
    expect((await loginAccount('Old', 'abc123')).ok).toBe(true)
    expect((await loginAccount('Old', 'wrong1')).ok).toBe(false)
  })

  it.each([
    ['salted form', null],
    ['plain form', 'plain:abc123'],
  ])('a password stored in the %s is changed only with the right current password', async (_label, stored) => {
    await appDb.users.add({ id: 5, username: 'Dan', password: stored ?? '', createdAt: 1, avatar: '', accountKey: 'acct-d' })
    if (stored === null) {
      await appDb.users.delete(5)
      await submit(makeAccounts().acc, 'register', 'Dan', 'abc123')
    }
    const id = (await findUserByName('Dan'))!.id
    expect(await changeAccountPassword(id, 'abc124', 'new-secret')).toEqual({ ok: false, code: 'refused', message: '当前密码不正确' })
    expect((await changeAccountPassword(id, 'abc123', 'new-secret')).ok).toBe(true)
    expect((await appDb.users.get(id))!.password.startsWith('pbkdf2-sha256$600000$')).toBe(true)
    expect((await loginAccount('Dan', 'abc123')).ok).toBe(false)
    expect((await loginAccount('Dan', 'new-secret')).ok).toBe(true)
    expect(await changeAccountPassword(999, 'x', 'y')).toEqual({ ok: false, code: 'not_found', message: '账号不存在，请重新登录后再试' })
  })

  it('keeps a legacy record untouched after a wrong password', async () => {
    await appDb.users.add({ id: 2, username: 'Old', password: SHA256_ABC123, createdAt: 1, avatar: '', accountKey: 'acct-x' })
    expect((await loginAccount('Old', 'abc124')).ok).toBe(false)
    expect((await appDb.users.get(2))!.password).toBe(SHA256_ABC123)
  })

  it('ignores a second submit while the first is running', async () => {
    const { acc } = makeAccounts()
    acc.openAuthDialog('register')
    Object.assign(acc.authForm, { username: 'Alice', password: 'abc123', confirmPassword: 'abc123' })
    await Promise.all([acc.submitAuthForm(), acc.submitAuthForm()])
    expect(await appDb.users.count()).toBe(1)
  })

  it('reports photos and storage keys of vanished accounts set aside at registration', async () => {
    await appDb.photos.bulkAdd([{ userId: 7 }, { userId: 7 }, { userId: null }] as never[])
    storage.setItem('moravel:editor-batch-user-7', 'x')
    storage.setItem('moravel-theme', 'dark')
    const { acc, toasts } = makeAccounts()
    await submit(acc, 'register', 'Carol', 'abc123')
    expect(toasts).toEqual(['注册成功，欢迎您，Carol；已隔离 3 张无归属旧照片 / 1 条旧记忆'])
    expect(await appDb.photos.count()).toBe(0)
    expect(storage.getItem('moravel-theme')).toBe('dark')
  })

  it('clears storage keys left under the new account id', async () => {
    storage.setItem('moravel:note-presets-user-1', 'left by a former account 1')
    await registerAccount('Dana', 'abc123')
    expect(storage.getItem('moravel:note-presets-user-1')).toBeNull()
  })
})

describe('cached log-in, switch and log-out', () => {
  it.each([
    ['matching cache', (id: number) => ({ id, username: 'Alice' }), 'Alice', true],
    ['id as text', (id: number) => ({ id: String(id), username: 'Alice' }), 'Alice', true],
    ['name in another case', (id: number) => ({ id, username: 'alice' }), null, false],
    ['unknown id', () => ({ id: 99, username: 'Alice' }), null, false],
    ['no id', () => ({ username: 'Alice' }), null, false],
  ])('%s', async (_label, cache, expected, kept) => {
    const reg = await registerAccount('Alice', 'abc123')
    if (!reg.ok) throw new Error('setup')
    storage.setItem(SESSION_CACHE_KEY, JSON.stringify(cache(reg.value.user.id)))
    const user = await restoreSession()
    expect(user?.username ?? null).toBe(expected)
    expect(storage.getItem(SESSION_CACHE_KEY) !== null).toBe(kept)
  })

  it('keeps an unreadable cache and logs nobody in', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    storage.setItem(SESSION_CACHE_KEY, '{not json')
    expect(await restoreSession()).toBeNull()
    expect(storage.getItem(SESSION_CACHE_KEY)).toBe('{not json')
    warn.mockRestore()
  })

  it('switching and logging out reset the boundary; closing the switch dialog keeps the user', async () => {
    const { acc, calls } = makeAccounts()
    await submit(acc, 'register', 'Alice', 'abc123')
    await submit(acc, 'register', 'Bob', 'abc123')
    expect(acc.currentUser.value!.username).toBe('Bob')

    acc.switchAccount()
    expect(acc.authOpen.value).toBe(true)
    acc.closeAuthDialog()
    expect(acc.currentUser.value!.username).toBe('Bob')

    await submit(acc, 'login', 'alice', 'abc123')
    expect(acc.currentUser.value!.username).toBe('Alice')

    calls.length = 0
    acc.requestLogout()
    expect(acc.logoutConfirmOpen.value).toBe(true)
    await acc.logout()
    expect(acc.logoutConfirmOpen.value).toBe(false)
    expect(acc.currentUser.value).toBeNull()
    expect(storage.getItem(SESSION_CACHE_KEY)).toBeNull()
    expect(calls).toEqual(['beforeLogout', 'release', 'reset', 'load'])
    expect(await appDb.users.count()).toBe(2)
  })

  it('each account keeps only its own records through log-in and log-out', async () => {
    const a = await registerAccount('Alice', 'abc123')
    const b = await registerAccount('Bob', 'abc123')
    if (!a.ok || !b.ok) throw new Error('setup')
    await appDb.photos.bulkAdd([{ userId: a.value.user.id }, { userId: b.value.user.id }, { userId: 42 }] as never[])
    const { acc } = makeAccounts()
    await submit(acc, 'login', 'Bob', 'abc123')
    const owners = (await appDb.photos.toArray()).map((p) => p.userId).sort()
    expect(owners).toEqual([a.value.user.id, b.value.user.id])
  })

  it('requireLogin asks for a log-in only when nobody is logged in', async () => {
    const { acc, toasts } = makeAccounts()
    expect(acc.requireLogin()).toBe(false)
    expect(toasts).toEqual(['为了管理您的专属照片/图像，请登录您的账号。'])
    expect(acc.authOpen.value).toBe(true)
    expect(acc.authForm.mode).toBe('login')
    await submit(acc, 'register', 'Alice', 'abc123')
    expect(acc.requireLogin()).toBe(true)
  })

  it('switching dialog mode empties only the confirmation', () => {
    const { acc } = makeAccounts()
    acc.openAuthDialog('register')
    Object.assign(acc.authForm, { username: 'A', password: 'p', confirmPassword: 'c', error: 'e' })
    acc.switchAuthMode('login')
    expect(acc.authForm).toMatchObject({ mode: 'login', username: 'A', password: 'p', confirmPassword: '', error: '' })
  })

  it.each([
    ['a new avatar', 'data:image/png;base64,AAAA', '头像已更新'],
    ['the default avatar, also when it was already the default', '', '已恢复默认头像'],
  ])('updateAvatar with %s', async (_label, value, toast) => {
    const { acc, toasts } = makeAccounts()
    await submit(acc, 'register', 'Alice', 'abc123')
    toasts.length = 0
    await acc.updateAvatar(value)
    expect(toasts).toEqual([toast])
    expect(acc.currentUser.value!.avatar).toBe(value)
    expect((await appDb.users.get(acc.currentUser.value!.id))!.avatar).toBe(value)
  })
})
