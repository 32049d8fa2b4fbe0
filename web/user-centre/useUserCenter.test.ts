import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

const m = vi.hoisted(() => ({
  scan: { orphanPaths: ['/l/Originals/ab/x'], count: 1, totalBytes: 1536 },
  removed: 1,
  available: 0,
  migration: null as null | (() => Promise<unknown>),
  calls: [] as string[],
  account: null as unknown,
  backupResult: null as unknown,
  looks: new Map<string, { status: string; message?: string }>(),
}))

vi.mock('../shell', () => ({
  diskSpace: async () => ({ availableBytes: m.available }),
}))
vi.mock('../store', async () => ({
  ...(await import('../store/libraryPath')),
  ...(await import('../shell/result')),
  getDataRoot: async () => '/home/u/lib',
  probeDataRoot: async (path: string) => m.looks.get(path) ?? { status: 'missing' },
}))
vi.mock('./storageStats', () => ({
  countAccount: async () => ({ photoCount: 0, albumCount: 0 }),
  thumbBytesOfUser: async () => 0,
  originalsBytesOfUser: async () => 1024 ** 3,
  orphanBadgeFresh: () => false,
  readOrphanBadge: () => null,
  writeOrphanBadge: (_id: number, n: number) => m.calls.push(`badge ${n}`),
  readStorageStats: () => null,
  writeStorageStats: () => {},
}))
vi.mock('../maintenance', () => ({
  scanOrphanOriginals: async () => m.scan,
  findUnusedOriginals: async () => ({ ok: true, value: m.scan }),
  removeUnusedOriginals: async (paths: string[]) => {
    m.calls.push(`delete ${paths.length}`)
    return { ok: true, value: { removed: m.removed } }
  },
  originalsTotalBytes: async () => 0,
  pickBackupTarget: async () => '/media/backup',
  pickBackupSource: async () => '',
  pickNewLibraryFolder: async () => '/media/disk',
  runBackup: async (opts: { account: unknown }) => {
    m.calls.push('backup')
    m.account = opts.account
    if (m.backupResult) return m.backupResult
    return { ok: true, value: { packageDir: '/media/backup/x', warnings: [], toastText: '备份完成：1 张照片 · 0 个相册 · 0 B · 保存在 /media/backup/x' } }
  },
  runRestore: async () => ({ ok: true, value: {} }),
  runDataMigration: () => m.migration!(),
}))

import { useUserCenter } from './useUserCenter'

function setUp() {
  const toasts: string[] = []
  const uc = useUserCenter({
    user: () => ({ id: 1, username: 'Ann', avatar: 'data:image/jpeg;base64,/9j/' }),
    toast: (t) => (toasts.push(t), true),
    updateAvatar: () => {},
    restored: () => {},
    changeAccountPassword: async () => ({ ok: true as const, value: undefined }),
  })
  return { uc, toasts }
}

const escape = () => {
  const e = { key: 'Escape', defaultPrevented: false, stopped: false } as unknown as KeyboardEvent & { stopped: boolean }
  Object.assign(e, {
    preventDefault() {
      ;(e as { defaultPrevented: boolean }).defaultPrevented = true
    },
    stopPropagation() {
      e.stopped = true
    },
  })
  return e
}

beforeEach(() => {
  m.calls = []
  m.available = 0
  m.backupResult = null
})
afterEach(() => {
  delete (globalThis as { __moravelPrinting?: boolean }).__moravelPrinting
})

describe('the Escape chain', () => {
  it('answers the prompt first, then leaves the password tab, then closes the dialog, then the menu', async () => {
    const { uc } = setUp()
    uc.menuOpen.value = true
    uc.settingsOpen.value = true
    uc.tab.value = 'password'
    const answer = uc.feedback.userCenterConfirm({ title: 'x' })
    const steps: string[] = []
    for (let i = 0; i < 5; i++) {
      const e = escape()
      uc.onUserCenterKeydown(e)
      steps.push(`${uc.feedback.prompt.open}/${uc.tab.value}/${uc.settingsOpen.value}/${uc.menuOpen.value}/${e.defaultPrevented}`)
    }
    expect(await answer).toBe(false)
    expect(steps).toEqual([
      'false/password/true/true/true',
      'false/overview/true/true/true',
      'false/overview/false/true/true',
      'false/overview/false/false/true',
      'false/overview/false/false/false',
    ])
  })

  it('does nothing while printing, and is consumed without cancelling in the move\'s commit phase', () => {
    const { uc } = setUp()
    uc.menuOpen.value = true
    ;(globalThis as { __moravelPrinting?: boolean }).__moravelPrinting = true
    uc.onUserCenterKeydown(escape())
    expect(uc.menuOpen.value).toBe(true)
    delete (globalThis as { __moravelPrinting?: boolean }).__moravelPrinting
    const { move } = uc.jobs
    move.overlay = true
    move.busy = true
    move.phase = 'commit'
    const e = escape()
    uc.onUserCenterKeydown(e)
    expect(e.defaultPrevented).toBe(true)
    expect(move.cancelRequested).toBe(false)
    move.phase = 'copy'
    uc.onUserCenterKeydown(escape())
    expect(move.cancelRequested).toBe(true)
    expect(move.progress.label).toBe('正在取消…')
  })

  it('a second prompt answers the first one false', async () => {
    const { feedback } = setUp().uc
    const first = feedback.userCenterConfirm()
    const second = feedback.userCenterConfirm({ title: 'two', confirmText: '好' })
    expect(await first).toBe(false)
    expect(feedback.prompt).toMatchObject({ open: true, title: 'two', confirmText: '好', cancelText: '取消' })
    feedback.answerPrompt(true)
    expect(await second).toBe(true)
  })
})

describe('jobs', () => {
  it('the cleanup asks, deletes, reports and clears the badge; a refusal deletes nothing', async () => {
    const { uc, toasts } = setUp()
    const { feedback, jobs } = uc
    const run = jobs.cleanOrphanOriginals()
    await vi.waitFor(() => expect(feedback.prompt.open).toBe(true))
    expect(feedback.prompt.message).toBe('发现 1 个无用原图，占用约 1.5 KB，是否清理？')
    // A Linux user's example of where the own photos are, not a drive letter.
    expect(feedback.prompt.warning).toBe('此操作仅清理Moravel图库文件夹中不再使用的副本，绝对不会删除您电脑上（如 ~/图片 或移动硬盘）的原始照片。')
    feedback.answerPrompt(true)
    await run
    expect(toasts).toEqual(['已清理 1 个无用原图，释放约 1.5 KB'])
    expect(m.calls).toEqual(['delete 1', 'badge 0'])
    const again = jobs.cleanOrphanOriginals()
    await vi.waitFor(() => expect(feedback.prompt.open).toBe(true))
    feedback.answerPrompt(false)
    await again
    expect(m.calls).toEqual(['delete 1', 'badge 0'])
  })

  it.each([
    [100 * 1024 * 1024, false],
    [200 * 1024 * 1024, true],
  ])('a backup onto a disk with %j bytes free starts: %s', async (available, starts) => {
    m.available = available
    const { uc, toasts } = setUp()
    await uc.jobs.startBackup()
    expect(m.calls.includes('backup')).toBe(starts)
    // The package carries the account's avatar.
    if (starts) expect(m.account).toEqual({ id: 1, username: 'Ann', avatar: 'data:image/jpeg;base64,/9j/' })
    expect(toasts[0]).toMatch(starts ? /^备份完成：1 张照片 · 0 个相册 · 0 B · 保存在 / : /^目标磁盘剩余空间不足：需要约 1\.2 GB，仅剩 100 MB$/)
  })

  it('a target the host refuses is said before the move is offered, and nothing runs', async () => {
    const why = '没有权限在这个文件夹里新建文件夹：/media/disk'
    m.looks.set('/media/disk/Moravel图册数据', { status: 'refused', message: why })
    m.migration = async () => {
      throw new Error('the move must not run')
    }
    try {
      const { uc, toasts } = setUp()
      await uc.jobs.moveLibraryFolder()
      expect(toasts).toEqual([why])
      expect(uc.feedback.prompt.open).toBe(false)
      expect(uc.jobs.move.busy).toBe(false)
    } finally {
      m.looks.clear()
    }
  })

  it('a failed move shows its message in the prompt; a cancelled one shows nothing', async () => {
    const { uc, toasts } = setUp()
    const { feedback, jobs } = uc
    for (const [failure, title] of [
      [{ ok: false, code: 'failed', message: '复制失败：x（disk full）' }, '数据迁移失败'],
      [{ ok: false, code: 'canceled', message: '已取消数据迁移' }, null],
    ] as const) {
      m.migration = async () => failure
      const run = jobs.moveLibraryFolder()
      await vi.waitFor(() => expect(feedback.prompt.open).toBe(true))
      expect(feedback.prompt.message.split('\n')[1]).toBe('/media/disk/Moravel图册数据')
      feedback.answerPrompt(true)
      await run
      expect(feedback.prompt.open).toBe(title !== null)
      if (title) {
        expect(feedback.prompt).toMatchObject({ title, message: '复制失败：x（disk full）', warning: '旧图库目录没有被删除，软件仍使用原位置。' })
        feedback.answerPrompt(false)
      }
      expect(jobs.move.overlay).toBe(false)
    }
    expect(toasts).toEqual([])
  })

  it.each([
    ['a stopped backup', { ok: false, code: 'canceled', message: '备份已取消' }, 'info', '[UserCenter] 备份已取消', []],
    ['a failed backup', { ok: false, code: 'failed', message: '磁盘已满' }, 'error', '[UserCenter] 一键备份失败', ['磁盘已满']],
    [
      'a backup with warnings',
      { ok: true, value: { packageDir: '/media/backup/x', warnings: ['缺少 1 张原图'], toastText: '备份完成：…' } },
      'warn',
      '[UserCenter] 备份完成，但有以下提醒',
      ['备份完成：…'],
    ],
  ] as const)('%s writes its console line and its toast', async (_name, result, level, line, shownToasts) => {
    m.available = 1024 ** 4
    m.backupResult = result
    const log = vi.spyOn(console, level).mockImplementation(() => {})
    try {
      const { uc, toasts } = setUp()
      await uc.jobs.startBackup()
      expect(log.mock.calls[0]?.[0]).toBe(line)
      expect(toasts).toEqual(shownToasts)
    } finally {
      log.mockRestore()
    }
  })
})
