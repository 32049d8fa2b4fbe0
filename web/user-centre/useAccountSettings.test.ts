import { afterEach, describe, expect, it, vi } from 'vitest'

vi.mock('./avatar', async (original) => ({
  ...(await original<typeof import('./avatar')>()),
  // the decoding is the browser's; here a read picture is kept as it came
  readAvatarFile: async (file: Blob) => `data:${file.type};base64,${Buffer.from(await file.arrayBuffer()).toString('base64')}`,
  scaleAvatar: async (url: string) => url,
}))

import type { ChosenPicture } from '../store'
import { useAccountSettings } from './useAccountSettings'

const picture = (name: string, type: string, size: number, read = async () => new File([new Uint8Array([7])], name, { type })) => ({
  name,
  type,
  size,
  read: vi.fn(read),
  thumbnail: vi.fn(() => Promise.reject(new Error('an avatar is read, not made by the host'))),
})

function setUp(chosen: ChosenPicture | null | Error) {
  const avatars: string[] = []
  const account = useAccountSettings({
    userId: () => 1,
    updateAvatar: (url) => avatars.push(url),
    changeAccountPassword: async () => ({ ok: true as const, value: undefined }),
    passwordChanged: () => {},
    chooseAvatar: async () => {
      if (chosen instanceof Error) throw chosen
      return chosen
    },
  })
  return { account, avatars }
}

afterEach(() => vi.restoreAllMocks())

describe('the avatar chosen in the host dialog', () => {
  it('becomes the avatar; the reading flag lasts while it is read', async () => {
    const whileRead: unknown[] = []
    const png = picture('me.png', 'image/png', 30_000, async () => {
      whileRead.push(account.avatarReading.value, account.avatarError.value)
      return new File([new Uint8Array([7])], 'me.png', { type: 'image/png' })
    })
    const { account, avatars } = setUp(png)
    account.avatarError.value = '旧的错误'
    await account.pickAvatar()
    expect(whileRead).toEqual([true, ''])
    expect(avatars).toEqual(['data:image/png;base64,Bw=='])
    expect(account.avatarReading.value).toBe(false)
  })

  it.each([
    ['a file that is no picture', picture('notes.txt', '', 10), '请选择图片文件（PNG / JPG / WebP 等）', false],
    ['a picture over 8 MiB', picture('big.bmp', 'image/bmp', 8 * 1024 * 1024 + 1), '图片过大，请选择 8MB 以内的图片', false],
    ['a picture of exactly 8 MiB', picture('edge.bmp', 'image/bmp', 8 * 1024 * 1024), '', true],
    ['a picture that cannot be read', picture('gone.png', 'image/png', 10, () => Promise.reject(new Error('not_found'))), '头像读取失败，请换一张图片试试', true],
  ])('%s', async (_what, chosen, error, read) => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const { account, avatars } = setUp(chosen)
    await account.pickAvatar()
    expect(account.avatarError.value).toBe(error)
    expect(chosen.read).toHaveBeenCalledTimes(read ? 1 : 0)
    expect(avatars).toHaveLength(error ? 0 : 1)
    expect(account.avatarReading.value).toBe(false)
  })

  it('a dialog closed without a choice changes nothing; a dialog that fails says the avatar was not read', async () => {
    const closed = setUp(null)
    await closed.account.pickAvatar()
    expect([closed.account.avatarError.value, closed.avatars]).toEqual(['', []])
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const failed = setUp(new Error('不在桌面程序中运行'))
    await failed.account.pickAvatar()
    expect(failed.account.avatarError.value).toBe('头像读取失败，请换一张图片试试')
  })

  it('opens no second dialog while the first is open, nor while a picture is read', async () => {
    let answer: (p: ChosenPicture | null) => void = () => {}
    const chooseAvatar = vi.fn(() => new Promise<ChosenPicture | null>((r) => (answer = r)))
    const account = useAccountSettings({
      userId: () => 1,
      updateAvatar: () => {},
      changeAccountPassword: async () => ({ ok: true as const, value: undefined }),
      passwordChanged: () => {},
      chooseAvatar,
    })
    const first = account.pickAvatar()
    await account.pickAvatar()
    account.avatarReading.value = true
    await account.pickAvatar()
    account.avatarReading.value = false
    answer(null)
    await first
    expect(chooseAvatar).toHaveBeenCalledTimes(1)
  })
})
