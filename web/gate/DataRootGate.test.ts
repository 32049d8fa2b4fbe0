// @vitest-environment happy-dom
import { flushPromises, mount } from '@vue/test-utils'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h, onMounted } from 'vue'

const shell = vi.hoisted(() => ({
  acceptDataRoot: vi.fn(),
  ackCloseRequest: vi.fn(),
  listen: vi.fn(),
  quitApp: vi.fn(),
  closeWindow: vi.fn(),
  isMaximized: vi.fn(),
  minimizeWindow: vi.fn(),
  onWindowResized: vi.fn(),
  startDragging: vi.fn(),
  toggleMaximizeWindow: vi.fn(),
  openFolder: vi.fn(),
}))
const store = vi.hoisted(() => ({
  resolveDataRoot: vi.fn(),
  migrateLegacyDatabase: vi.fn(),
  handOver: { now: true },
}))
vi.mock('../shell', async () => ({ ...(await import('../shell/result')), ...shell }))
vi.mock('../store/dataRoot', () => ({
  activateDataRoot: vi.fn((t: { path: string; libraryId: string }) => ({ root: t.path, libraryId: t.libraryId })),
  resolveDataRoot: store.resolveDataRoot,
  suggestedLibraryFolder: vi.fn(async () => '/home/u/Documents/Moravel图册数据'),
  probeDataRoot: vi.fn(async () => ({ status: 'missing', path: '' })),
  openDataRoot: vi.fn(),
}))
vi.mock('../store/dataRootConfig', () => ({ readDataRootConfig: vi.fn(() => null) }))
vi.mock('../store/db', () => ({
  appDb: { photos: { count: vi.fn(async () => 0) } },
  readLibraryId: vi.fn(async () => ''),
  writeLibraryId: vi.fn(async (id: string) => id),
}))
vi.mock('../store/migration', () => ({ migrateLegacyDatabase: store.migrateLegacyDatabase }))
import DataRootGate from './DataRootGate.vue'
import { useExitHandover } from './exitHandover'

// The main window subscribes to close requests when it mounts, then hands over.
const MainWindow = defineComponent({
  setup() {
    const handOver = useExitHandover()
    onMounted(() => {
      if (store.handOver.now) handOver()
    })
    return () => h('div', { class: 'main-window' })
  },
})
const mountGate = () => mount(DataRootGate, { slots: { default: () => h(MainWindow) } })

let exitHandler: ((seq: number) => void) | null = null
const unlisten = vi.fn()

beforeEach(() => {
  for (const f of Object.values(shell)) if (typeof f === 'function') f.mockClear()
  unlisten.mockReset()
  store.handOver.now = true
  ;(window as unknown as { __MORAVEL_HOST__: object }).__MORAVEL_HOST__ = { platform: 'linux', customTitleBar: true }
  shell.listen.mockImplementation(async (_event: string, handler: (seq: number) => void) => {
    exitHandler = handler
    return unlisten
  })
  shell.ackCloseRequest.mockResolvedValue(undefined)
  shell.quitApp.mockResolvedValue(undefined)
  shell.isMaximized.mockResolvedValue(false)
  shell.onWindowResized.mockResolvedValue(() => {})
  store.migrateLegacyDatabase.mockReset().mockResolvedValue({ migrated: false })
  store.resolveDataRoot.mockReset().mockResolvedValue({ status: 'unconfigured' })
  vi.spyOn(console, 'error').mockImplementation(() => {})
})

describe('DataRootGate', () => {
  it('shows the first-run screen under the title bar on a fresh profile', async () => {
    const w = mountGate()
    await flushPromises()
    expect(w.find('.app-titlebar').exists()).toBe(true)
    expect(w.get('.dr-title').text()).toBe('先给照片选一个家')
    expect((w.get('#dr-path').element as HTMLInputElement).value).toBe('/home/u/Documents/Moravel图册数据')
    w.unmount()
  })

  it('quits at once on a close request while gated', async () => {
    store.migrateLegacyDatabase.mockReturnValue(new Promise(() => {}))
    const w = mountGate()
    await flushPromises()
    expect(w.get('.dr-gate-loading').text()).toContain('正在检查本地数据库…')
    exitHandler!(3)
    await flushPromises()
    expect(shell.ackCloseRequest).toHaveBeenCalledWith(3)
    expect(shell.quitApp).toHaveBeenCalledTimes(1)
    w.unmount()
  })

  it.each([
    ['hands close requests over once the main window listens', true, 1],
    ['keeps answering close requests until then', false, 0],
  ])('%s', async (_n, handOverNow, released) => {
    store.handOver.now = handOverNow
    store.resolveDataRoot.mockResolvedValue({ status: 'ready', root: '/x/lib', libraryId: 'aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee', source: 'config' })
    const w = mountGate()
    await flushPromises()
    expect(w.find('.main-window').exists()).toBe(true)
    expect(w.find('.app-titlebar').exists()).toBe(false)
    expect(unlisten).toHaveBeenCalledTimes(released)
    w.unmount()
  })

  it('offers a retry of the database upgrade that runs the whole start again', async () => {
    store.migrateLegacyDatabase.mockRejectedValueOnce(new Error('本地数据库升级失败：迁移后数量不一致'))
    const w = mountGate()
    await flushPromises()
    const panel = w.get('[role="alert"]')
    expect(panel.text()).toContain('本地数据库升级失败：迁移后数量不一致')
    expect(panel.text()).toContain('旧数据库没有被删除；重试会从旧库重新迁移。')
    await w.get('.dr-gate-retry').trigger('click')
    await flushPromises()
    expect(store.migrateLegacyDatabase).toHaveBeenCalledTimes(2)
    expect(w.find('.dr-title').exists()).toBe(true)
    w.unmount()
  })
})
