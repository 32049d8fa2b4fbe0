import { beforeEach, describe, expect, it, vi } from 'vitest'

const shell = vi.hoisted(() => ({
  acceptDataRoot: vi.fn(),
  ackCloseRequest: vi.fn(),
  appLocalDataDir: vi.fn(),
  diskSpace: vi.fn(),
  listen: vi.fn(),
  quitApp: vi.fn(),
}))
const store = vi.hoisted(() => ({
  activateDataRoot: vi.fn(),
  resolveDataRoot: vi.fn(),
  suggestedLibraryFolder: vi.fn(),
  readDataRootConfig: vi.fn(),
  readLibraryId: vi.fn(),
  writeLibraryId: vi.fn(),
  count: vi.fn(),
  migrateLegacyDatabase: vi.fn(),
}))
vi.mock('../shell', async () => ({ ...(await import('../shell/result')), ...shell }))
vi.mock('../store/dataRoot', () => ({
  activateDataRoot: store.activateDataRoot,
  resolveDataRoot: store.resolveDataRoot,
  suggestedLibraryFolder: store.suggestedLibraryFolder,
}))
vi.mock('../store/dataRootConfig', () => ({ readDataRootConfig: store.readDataRootConfig }))
vi.mock('../store/db', () => ({
  appDb: { photos: { count: store.count } },
  readLibraryId: store.readLibraryId,
  writeLibraryId: store.writeLibraryId,
}))
vi.mock('../store/migration', () => ({ migrateLegacyDatabase: store.migrateLegacyDatabase }))

import { BELONGS_TO_OTHER_LIBRARY, LIBRARY_WITHOUT_CATALOGUE } from './gateLogic'
import { LOCATE_MESSAGE, useDataRootGate } from './useDataRootGate'

const A = 'aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee'
const B = '11111111-2222-4333-8444-555555555555'
const SUGGESTED = '/home/u/Documents/Moravel图册数据'
const DATA = '/home/u/.local/share/com.moravel.photo'

function world(w: { dbId?: string; photos?: number; config?: { path: string; libraryId: string } | null; resolution?: object }) {
  store.readLibraryId.mockResolvedValue(w.dbId ?? '')
  store.count.mockResolvedValue(w.photos ?? 0)
  store.readDataRootConfig.mockReturnValue(w.config ?? null)
  store.resolveDataRoot.mockResolvedValue(w.resolution ?? { status: 'unconfigured' })
}

beforeEach(() => {
  for (const f of [...Object.values(shell), ...Object.values(store)]) f.mockReset()
  store.migrateLegacyDatabase.mockResolvedValue({ migrated: false })
  shell.appLocalDataDir.mockResolvedValue(DATA)
  shell.diskSpace.mockResolvedValue({ probedPath: DATA, totalBytes: 100 * 2 ** 30, availableBytes: 50 * 2 ** 30 })
  store.suggestedLibraryFolder.mockResolvedValue(SUGGESTED)
  store.activateDataRoot.mockImplementation((t: { path: string; libraryId: string }) => ({ root: t.path, libraryId: t.libraryId }))
  store.writeLibraryId.mockImplementation(async (id: string) => id)
  vi.spyOn(console, 'error').mockImplementation(() => {})
  vi.spyOn(console, 'info').mockImplementation(() => {})
})

describe('startGate', () => {
  it.each([
    {
      name: 'first start: first-run screen at the suggested folder',
      world: {},
      expected: { state: 'setup', initialPath: SUGGESTED, message: '', allowCreate: true, allowExistingLibrary: false, expectedLibraryId: '' },
    },
    {
      name: 'photos but no folder known: locate with an empty input',
      world: { photos: 3, dbId: A },
      expected: { state: 'locate', initialPath: '', message: LOCATE_MESSAGE, allowCreate: false, allowExistingLibrary: true, expectedLibraryId: A },
    },
    {
      name: 'saved folder gone: missing with the saved path',
      world: {
        photos: 3,
        dbId: A,
        config: { path: '/media/usb/图库', libraryId: A },
        resolution: { status: 'missing', message: '图库文件夹不存在：/media/usb/图库', savedPath: '/media/usb/图库', libraryId: A },
      },
      expected: { state: 'missing', initialPath: '/media/usb/图库', savedPath: '/media/usb/图库', message: '图库文件夹不存在：/media/usb/图库' },
    },
    {
      name: 'unusable folder without a message',
      world: { config: { path: '/x/lib', libraryId: '' }, resolution: { status: 'unavailable', message: '', savedPath: '', libraryId: '' } },
      expected: { state: 'missing', initialPath: '/x/lib', message: '图库位置暂时不可用。' },
    },
    {
      name: 'saved folder of another library',
      world: { photos: 2, dbId: A, config: { path: '/x/lib', libraryId: A }, resolution: { status: 'mismatch', message: '', savedPath: '/x/lib', libraryId: A } },
      expected: { state: 'mismatch', message: '这个图库与当前照片清单不匹配。' },
    },
    {
      name: 'resolved folder whose id differs from the catalogue with photos',
      world: { photos: 2, dbId: A, resolution: { status: 'ready', root: '/x/lib', libraryId: B, source: 'legacy', markerCreated: false } },
      expected: { state: 'mismatch', message: BELONGS_TO_OTHER_LIBRARY, allowExistingLibrary: false, initialPath: '/x/lib', savedPath: '/x/lib' },
    },
  ])('$name', async ({ world: w, expected }) => {
    world(w)
    const gate = useDataRootGate()
    await gate.startGate()
    const seen = Object.fromEntries(Object.keys(expected).map((k) => [k, (gate as never as Record<string, { value: unknown }>)[k].value]))
    expect(seen).toEqual(expected)
  })

  it('asks the folder search for the setting id first and the setup screen for the catalogue id', async () => {
    world({ photos: 1, dbId: A, config: { path: '/x/lib', libraryId: B }, resolution: { status: 'missing', message: 'm', savedPath: '/x/lib', libraryId: B } })
    const gate = useDataRootGate()
    await gate.startGate()
    expect(store.resolveDataRoot).toHaveBeenCalledWith({ expectedLibraryId: B })
    expect(gate.expectedLibraryId.value).toBe(A)
  })

  it('binds a resolved folder of the same library and opens the main window', async () => {
    world({ photos: 2, dbId: A, resolution: { status: 'ready', root: '/x/lib', libraryId: A, source: 'config' } })
    const gate = useDataRootGate()
    await gate.startGate()
    expect(gate.state.value).toBe('ready')
    expect(store.activateDataRoot).toHaveBeenCalledWith({ path: '/x/lib', libraryId: A })
    expect(store.writeLibraryId).not.toHaveBeenCalled()
    // The host keeps the folder as the library only once it is saved here.
    expect(shell.acceptDataRoot).toHaveBeenCalledWith('/x/lib')
    expect(shell.acceptDataRoot.mock.invocationCallOrder[0]).toBeGreaterThan(store.activateDataRoot.mock.invocationCallOrder[0])
  })

  it('leaves a refused folder to the host unaccepted', async () => {
    world({ photos: 2, dbId: A, resolution: { status: 'ready', root: '/x/lib', libraryId: B, source: 'config' } })
    const gate = useDataRootGate()
    await gate.startGate()
    expect(gate.state.value).toBe('mismatch')
    expect(shell.acceptDataRoot).not.toHaveBeenCalled()
  })

  it('gives an empty catalogue the id of the folder it is bound to', async () => {
    world({ photos: 0, dbId: A, resolution: { status: 'ready', root: '/x/lib', libraryId: B, source: 'config' } })
    const gate = useDataRootGate()
    await gate.startGate()
    expect(store.writeLibraryId).toHaveBeenCalledWith(B)
    expect(gate.state.value).toBe('ready')
  })

  it('never takes a failed photo count as zero', async () => {
    world({ dbId: A })
    store.count.mockRejectedValue(new Error('磁盘错误'))
    const gate = useDataRootGate()
    await gate.startGate()
    expect(store.resolveDataRoot).not.toHaveBeenCalled()
    expect(gate.state.value).toBe('missing')
    expect(gate.message.value).toContain('读取本机照片清单失败：磁盘错误')
    expect(gate.allowCreate.value).toBe(false)
    expect(gate.allowExistingLibrary.value).toBe(false)
  })

  it('shows the error screen with the cause when the database upgrade fails', async () => {
    world({})
    store.migrateLegacyDatabase.mockRejectedValue(new Error('本地数据库升级失败：有 1 张照片既没有缩略图也没有原图路径，已停止删除旧库'))
    const gate = useDataRootGate()
    await gate.startGate()
    expect(gate.state.value).toBe('db-error')
    expect(gate.message.value).toBe('本地数据库升级失败：有 1 张照片既没有缩略图也没有原图路径，已停止删除旧库')
    expect(store.resolveDataRoot).not.toHaveBeenCalled()
  })

  it.each([
    {
      name: 'a full disk',
      space: async () => ({ probedPath: DATA, totalBytes: 2 * 2 ** 20, availableBytes: 0 }),
      title: '磁盘空间已满，照片清单打不开',
      message: `存放本机照片清单的磁盘只剩 0 B 可用（共 2.0 MB）。照片清单保存在程序的数据文件夹 ${DATA} 里，磁盘满了就无法打开。`,
    },
    {
      name: 'a disk that cannot be measured',
      space: async () => {
        throw new Error('读取磁盘剩余空间失败')
      },
      title: '照片清单打不开',
      message: `本机照片清单（在程序的数据文件夹 ${DATA} 里）打不开。`,
    },
  ])('words a database that cannot open by the data folder\'s disk ($name) and logs the original error', async ({ space, title, message }) => {
    world({})
    const cause = Object.assign(new Error('Unable to open database file on disk'), { name: 'UnknownError' })
    const failure = new Error('本地数据库升级失败：Unable to open database file on disk', { cause })
    store.migrateLegacyDatabase.mockRejectedValue(failure)
    shell.diskSpace.mockImplementation(space)
    const logFailure = vi.fn()
    const gate = useDataRootGate({ logFailure })
    await gate.startGate()
    expect(shell.diskSpace).toHaveBeenCalledWith(DATA)
    expect(logFailure).toHaveBeenCalledWith('[DataRootGate] 本地数据库', failure)
    expect(gate.state.value).toBe('db-error')
    expect(gate.dbFailure.value?.title).toBe(title)
    expect(gate.message.value).toBe(message)
    // A retry that gets through leaves the failure behind.
    store.migrateLegacyDatabase.mockResolvedValue({ migrated: false })
    await gate.startGate()
    expect(gate.state.value).toBe('setup')
    expect(gate.dbFailure.value).toBeNull()
  })

  it('follows the upgrade progress on the progress screen', async () => {
    world({})
    const gate = useDataRootGate()
    const seen: string[] = []
    store.migrateLegacyDatabase.mockImplementation(async ({ onProgress }) => {
      onProgress({ phase: 'copying', label: '正在迁移照片缩略图 10/25', percent: 44 })
      seen.push(`${gate.label.value} | ${gate.subLabel.value}`)
      return { migrated: true }
    })
    await gate.startGate()
    expect(seen).toEqual(['正在迁移照片缩略图 10/25 | 已处理 44% · 照片越多越久，请不要关闭窗口'])
  })

  it('turns an unexpected failure of the folder search into the missing screen', async () => {
    world({})
    store.resolveDataRoot.mockRejectedValue(new Error(''))
    const gate = useDataRootGate()
    await gate.startGate()
    expect(gate.state.value).toBe('missing')
    expect(gate.message.value).toBe('初始化图库失败，请重试。')
  })
})

describe('confirmed folder', () => {
  const opened = (extra: object) => ({ root: '/x/new', libraryId: B, markerCreated: false, expectedMatched: false, legacy: false, source: 'manual', ...extra }) as never

  it('binds a new library: the catalogue takes its id and the folder is saved', async () => {
    world({ photos: 0, dbId: '' })
    const gate = useDataRootGate()
    await gate.onSetupReady(opened({ markerCreated: true }))
    expect(store.writeLibraryId).toHaveBeenCalledWith(B)
    expect(store.activateDataRoot).toHaveBeenCalledWith({ path: '/x/new', libraryId: B })
    expect(gate.state.value).toBe('ready')
  })

  it('refuses a marked library the catalogue cannot be tied to and stops allowing existing ones', async () => {
    world({ photos: 4, dbId: '' })
    const gate = useDataRootGate()
    gate.allowExistingLibrary.value = true
    await gate.onSetupReady(opened({}))
    expect(gate.state.value).toBe('mismatch')
    expect(gate.message.value).toBe(LIBRARY_WITHOUT_CATALOGUE)
    expect(gate.allowExistingLibrary.value).toBe(false)
    expect(gate.initialPath.value).toBe('/x/new')
    expect(store.activateDataRoot).not.toHaveBeenCalled()
  })

  it.each([
    ['the library id cannot be stored', store.writeLibraryId, '无法把图库信息保存到这台电脑：只读'],
    ['the folder setting cannot be saved', store.activateDataRoot, '无法保存图库位置：只读'],
    ['the host does not take the folder as the library', shell.acceptDataRoot, '只读'],
  ] as const)('stays on the screen when %s', async (_n, fn, text) => {
    world({ photos: 0, dbId: '' })
    fn.mockImplementation(() => {
      throw new Error('只读')
    })
    const gate = useDataRootGate()
    gate.allowExistingLibrary.value = true
    await gate.onSetupReady(opened({ markerCreated: true }))
    expect(gate.state.value).toBe('mismatch')
    expect(gate.message.value).toBe(text)
    expect(gate.allowExistingLibrary.value).toBe(true)
  })

  it('does not bind while the photo count cannot be read', async () => {
    world({ dbId: '' })
    store.count.mockRejectedValue(new Error('busy'))
    const gate = useDataRootGate()
    await gate.onSetupReady(opened({ markerCreated: true }))
    expect(store.writeLibraryId).not.toHaveBeenCalled()
    expect(gate.state.value).toBe('missing')
  })
})

describe('close requests while gated', () => {
  it('acknowledges the request, then quits without asking', async () => {
    const order: string[] = []
    shell.ackCloseRequest.mockImplementation(async (seq: number) => void order.push(`ack ${seq}`))
    shell.quitApp.mockImplementation(async () => void order.push('quit'))
    const gate = useDataRootGate()
    await gate.onExitRequested(7)
    expect(order).toEqual(['ack 7', 'quit'])
  })

  it('quits even when the acknowledgement fails, and only once at a time', async () => {
    shell.ackCloseRequest.mockRejectedValue(new Error('gone'))
    let finish!: () => void
    shell.quitApp.mockReturnValue(new Promise<void>((r) => (finish = r)))
    const gate = useDataRootGate()
    const first = gate.onExitRequested(1)
    await gate.onExitRequested(2)
    finish()
    await first
    expect(shell.quitApp).toHaveBeenCalledTimes(1)
  })

  it('lets the user try again after a failed quit', async () => {
    shell.quitApp.mockRejectedValueOnce(new Error('busy')).mockResolvedValue(undefined)
    const gate = useDataRootGate()
    await gate.quit()
    expect(gate.quitting.value).toBe(false)
    await gate.quit()
    expect(shell.quitApp).toHaveBeenCalledTimes(2)
    expect(gate.quitting.value).toBe(true)
  })

  it('keeps listening after binding until the listener is released', async () => {
    const off = vi.fn()
    shell.listen.mockResolvedValue(off)
    world({ photos: 2, dbId: A, resolution: { status: 'ready', root: '/x/lib', libraryId: A, source: 'config' } })
    const gate = useDataRootGate()
    await gate.registerExitListener()
    await gate.startGate()
    expect(gate.state.value).toBe('ready')
    expect(off).not.toHaveBeenCalled()
    gate.releaseExitListener()
    expect(off).toHaveBeenCalledTimes(1)
  })

  it('drops a subscription that arrives after the release', async () => {
    const off = vi.fn()
    let subscribed!: (f: () => void) => void
    shell.listen.mockReturnValue(new Promise((r) => (subscribed = r)))
    const gate = useDataRootGate()
    const registering = gate.registerExitListener()
    gate.releaseExitListener()
    subscribed(off)
    await registering
    expect(off).toHaveBeenCalledTimes(1)
  })
})
