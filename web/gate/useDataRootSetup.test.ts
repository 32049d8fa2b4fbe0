import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { effectScope, nextTick, reactive } from 'vue'

const shell = vi.hoisted(() => ({ openFolder: vi.fn(), homeDir: vi.fn(async () => '/home/u') }))
vi.mock('../shell', async () => ({ ...(await import('../shell/result')), ...shell }))
vi.mock('../store/dataRoot', () => ({
  probeDataRoot: vi.fn(),
  openDataRoot: vi.fn(),
}))

import { openDataRoot, probeDataRoot, type DataRootProbe } from '../store/dataRoot'
import { useDataRootSetup, type DataRootSetupProps } from './useDataRootSetup'

const probe = vi.mocked(probeDataRoot)
const open = vi.mocked(openDataRoot)
const pick = shell.openFolder

const ID = 'aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee'
/** A look at a folder whose marker the host read with this id. */
const marked = (libraryId: string): Partial<DataRootProbe> => ({
  marker: { libraryId },
  info: { marker: { valid: true, libraryId } } as never,
})
const PICK_TEXT = '这个文件夹里已有照片文件，要用它作为图库，请点「选择文件夹」选择它'
const REFUSED_TEXT = '不能把图库放在系统文件夹里：/etc/photos'
const answer = (status: DataRootProbe['status'], extra: Partial<DataRootProbe> = {}): DataRootProbe =>
  ({ status, path: '', ...extra }) as DataRootProbe

function deferred<T>() {
  let resolve!: (v: T) => void
  const promise = new Promise<T>((r) => (resolve = r))
  return { promise, resolve }
}

const flush = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve()
  await nextTick()
}

function mount(initial: DataRootSetupProps = {}) {
  const props = reactive<DataRootSetupProps>({ mode: 'first-run', allowExistingLibrary: true, ...initial })
  const emit = vi.fn()
  const scope = effectScope()
  const setup = scope.run(() => useDataRootSetup(props, emit))!
  return { props, emit, setup, stop: () => scope.stop() }
}

beforeEach(() => {
  vi.useFakeTimers()
  probe.mockReset()
  open.mockReset()
  pick.mockReset()
  shell.homeDir.mockReset()
  shell.homeDir.mockResolvedValue('/home/u')
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  vi.useRealTimers()
  vi.restoreAllMocks()
})

describe('typing', () => {
  it('probes once, after the last keystroke has rested for 380 ms', async () => {
    probe.mockResolvedValue(answer('missing'))
    const { setup } = mount()
    for (const text of ['/h', '/ho', '/home/u/新图库']) {
      setup.onInput(text)
      await vi.advanceTimersByTimeAsync(300)
    }
    expect(probe).not.toHaveBeenCalled()
    expect(setup.status.value.text).toBe('正在检查这个文件夹…')
    await vi.advanceTimersByTimeAsync(80)
    expect(probe).toHaveBeenCalledTimes(1)
    expect(probe).toHaveBeenCalledWith('/home/u/新图库')
    await flush()
    expect(setup.status.value.text).toBe('这个文件夹还不存在，确认后会创建')
    expect(setup.confirmEnabled.value).toBe(true)
  })

  it('clearing the input asks for a folder, cancels the pending probe and disables confirm', async () => {
    const { setup } = mount()
    setup.onInput('/home/u/x')
    setup.onInput('')
    await vi.advanceTimersByTimeAsync(1000)
    expect(probe).not.toHaveBeenCalled()
    expect(setup.status.value.text).toBe('请选择或填写图库文件夹')
    expect(setup.confirmEnabled.value).toBe(false)
  })

  it('takes only the newest answer when an older probe answers late', async () => {
    const slow = deferred<DataRootProbe>()
    const fast = deferred<DataRootProbe>()
    probe.mockReturnValueOnce(slow.promise).mockReturnValueOnce(fast.promise)
    const { setup } = mount()
    setup.onInput('/home/u/a')
    await vi.advanceTimersByTimeAsync(380)
    setup.onInput('/home/u/b')
    await vi.advanceTimersByTimeAsync(380)
    fast.resolve(answer('empty'))
    await flush()
    slow.resolve(answer('refused', { message: REFUSED_TEXT }))
    await flush()
    expect(setup.folderState.value).toBe('empty')
    expect(setup.probing.value).toBe(false)
  })

  it('asks the host about every typed path: the place rule is its own', async () => {
    probe.mockResolvedValue(answer('refused', { message: '不能把主文件夹本身作为图库目录：/home/u' }))
    const { setup } = mount()
    await flush()
    setup.onInput('~')
    await vi.advanceTimersByTimeAsync(380)
    await flush()
    expect(probe).toHaveBeenCalledWith('/home/u')
    expect(setup.status.value).toEqual({ text: '不能把主文件夹本身作为图库目录：/home/u', cls: 'is-bad' })
    expect(setup.confirmEnabled.value).toBe(false)
  })

  it.each([
    ['a library that has no catalogue here', false, '', ID, '这台电脑上没有这个图库的照片清单，不能直接使用。请选择空文件夹新建，或导入备份恢复。'],
    ['another library', true, ID, '11111111-2222-4333-8444-555555555555', '这个文件夹属于另一个Moravel图库，与当前照片清单对不上。'],
  ])('turns a ready folder into a mismatch for %s', async (_n, allowExistingLibrary, expectedLibraryId, markerId, text) => {
    probe.mockResolvedValue(answer('ready', marked(markerId)))
    const { setup } = mount({ mode: 'locate', allowExistingLibrary, expectedLibraryId })
    setup.onInput('/home/u/lib')
    await vi.advanceTimersByTimeAsync(380)
    await flush()
    expect(setup.status.value).toEqual({ text, cls: 'is-bad' })
    expect(setup.confirmEnabled.value).toBe(false)
  })

  it('keeps a ready folder whose marker carries the expected id', async () => {
    probe.mockResolvedValue(answer('ready', marked(` ${ID} `)))
    const { setup } = mount({ mode: 'locate', expectedLibraryId: ID })
    setup.onInput('/home/u/lib')
    await vi.advanceTimersByTimeAsync(380)
    await flush()
    expect(setup.status.value.text).toBe('已检测到Moravel图库')
    expect(setup.confirmEnabled.value).toBe(true)
  })

  it('shows probe messages with the technical words replaced', async () => {
    probe.mockResolvedValue(answer('error', { message: '无法读取 /x/library.json 与 /x/Originals' }))
    const { setup } = mount()
    setup.onInput('/home/u/x')
    await vi.advanceTimersByTimeAsync(380)
    await flush()
    expect(setup.status.value.text).toBe('无法读取 /x/Moravel图库文件 与 /x/原图文件夹')
  })
})

describe('a path typed from the home folder', () => {
  it('looks at, allows and opens "~/照片库" as the folder in the home folder', async () => {
    probe.mockResolvedValue(answer('missing'))
    const { setup, emit } = mount()
    await flush()
    setup.onInput('~/照片库')
    await vi.advanceTimersByTimeAsync(380)
    await flush()
    expect(probe).toHaveBeenCalledWith('/home/u/照片库')
    expect(setup.status.value.text).toBe('这个文件夹还不存在，确认后会创建')
    expect(setup.confirmEnabled.value).toBe(true)
    open.mockResolvedValue({ root: '/home/u/照片库', libraryId: ID } as never)
    await setup.confirm()
    expect(open).toHaveBeenCalledWith(expect.objectContaining({ path: '/home/u/照片库', createIfMissing: true }))
    expect(emit).toHaveBeenCalledWith('ready', expect.objectContaining({ root: '/home/u/照片库' }))
  })

  it('starts the folder dialog in the home folder a typed "~/…" names', async () => {
    pick.mockResolvedValue(null)
    const { setup } = mount()
    await flush()
    setup.onInput('~/图片')
    await setup.pickFolder()
    expect(pick).toHaveBeenCalledWith(expect.objectContaining({ defaultPath: '/home/u/图片' }))
  })
})

describe('the host\'s decision, before the click', () => {
  const cannotCreate = '没有权限在这个文件夹里新建文件夹：/srv'
  it.each<[string, DataRootSetupProps, Partial<DataRootProbe> & { status: DataRootProbe['status'] }, string, string]>([
    ['first run, a folder to pick', {}, { status: 'pick', message: PICK_TEXT }, PICK_TEXT, 'is-warn'],
    ['first run, a refused place', {}, { status: 'refused', message: REFUSED_TEXT }, REFUSED_TEXT, 'is-bad'],
    ['first run, a folder that cannot be made', {}, { status: 'refused', message: cannotCreate }, cannotCreate, 'is-bad'],
    ['recovery that may create', { mode: 'missing', allowCreate: true }, { status: 'refused', message: cannotCreate }, cannotCreate, 'is-bad'],
    // an older library the host binds only when picked is no "旧版图库" to upgrade on confirm
    ['a saved place with Originals', { mode: 'missing' }, { status: 'pick', message: PICK_TEXT, info: { hasOriginals: true, marker: null } as never }, PICK_TEXT, 'is-warn'],
    ['the library where it lived before', { mode: 'missing', expectedLibraryId: ID }, { status: 'pick', message: PICK_TEXT, ...marked(ID) }, PICK_TEXT, 'is-warn'],
    ['locate', { mode: 'locate' }, { status: 'refused', message: REFUSED_TEXT }, REFUSED_TEXT, 'is-bad'],
  ])('%s: shows the host\'s words and keeps confirm off', async (_n, props, look, text, cls) => {
    probe.mockResolvedValue(answer(look.status, look))
    const { setup } = mount(props)
    setup.onInput('/srv/lib')
    await vi.advanceTimersByTimeAsync(380)
    await flush()
    expect(setup.status.value).toEqual({ text, cls })
    expect(setup.confirmEnabled.value).toBe(false)
  })

  it('shows nothing but "checking", with confirm off, until the first look is answered', async () => {
    const look = deferred<DataRootProbe>()
    probe.mockReturnValue(look.promise)
    const { setup } = mount({ initialPath: '/etc/photos' })
    await flush()
    expect(setup.status.value).toEqual({ text: '正在检查这个文件夹…', cls: 'is-neutral' })
    expect(setup.confirmEnabled.value).toBe(false)
    look.resolve(answer('refused', { message: REFUSED_TEXT }))
    await flush()
    expect(setup.status.value).toEqual({ text: REFUSED_TEXT, cls: 'is-bad' })
    expect(setup.confirmEnabled.value).toBe(false)
  })
})

describe('initial path and props', () => {
  it('probes the initial path at once, falling back to the saved path', async () => {
    probe.mockResolvedValue(answer('missing'))
    const { setup, props } = mount({ initialPath: '', savedPath: ' "/media/disk/图库/" ' })
    expect(setup.pathText.value).toBe('/media/disk/图库')
    expect(probe).toHaveBeenCalledWith('/media/disk/图库')
    props.initialPath = '/home/u/other'
    await flush()
    expect(probe).toHaveBeenLastCalledWith('/home/u/other')
  })

  it('looks again when existing libraries stop being allowed', async () => {
    probe.mockResolvedValue(answer('ready', marked(ID)))
    const { setup, props } = mount({ mode: 'mismatch', initialPath: '/home/u/lib' })
    await flush()
    expect(setup.folderState.value).toBe('ready')
    props.allowExistingLibrary = false
    await flush()
    expect(setup.folderState.value).toBe('mismatch')
  })
})

describe('picking a folder', () => {
  const plain = { info: { marker: null, hasOriginals: false } as never }
  it.each<[string, DataRootProbe['status'], Partial<DataRootProbe>, string, string]>([
    ['a plain folder gets the library in its own sub-folder', 'empty', plain, '/home/u/Pictures/', '/home/u/Pictures/Moravel图册数据'],
    ['an existing library is used as it is', 'ready', marked(ID), '/home/u/lib', '/home/u/lib'],
    ['an older library is used as it is', 'legacy', { info: { marker: null, hasOriginals: true } as never }, '/home/u/old', '/home/u/old'],
    ['a folder with an unreadable marker is used as it is', 'invalid-marker', marked(ID), '/home/u/bad', '/home/u/bad'],
    ['a folder the host wants picked is used as it is', 'pick', marked(ID), '/home/u/lib2', '/home/u/lib2'],
    ['a refused parent (the home folder) gets a sub-folder', 'refused', plain, '/home/u', '/home/u/Moravel图册数据'],
  ])('%s', async (_n, status, look, chosen, result) => {
    pick.mockResolvedValue(chosen)
    probe.mockResolvedValueOnce(answer(status, look)).mockResolvedValue(answer('missing'))
    const { setup } = mount()
    setup.onInput('/home/u/typed')
    await setup.pickFolder()
    await flush()
    // Picked for the library: the host may take it as the library.
    expect(pick).toHaveBeenCalledWith({ title: '选择用于存放图库的文件夹', library: true, defaultPath: '/home/u/typed' })
    expect(setup.pathText.value).toBe(result)
    expect(probe).toHaveBeenLastCalledWith(result)
    await vi.advanceTimersByTimeAsync(1000)
    expect(probe).toHaveBeenCalledTimes(2)
  })

  it('changes nothing when the dialog is cancelled', async () => {
    pick.mockResolvedValue(null)
    const { setup } = mount()
    await setup.pickFolder()
    expect(probe).not.toHaveBeenCalled()
    expect(setup.folderState.value).toBe('idle')
  })

  it('reports a dialog that cannot open', async () => {
    pick.mockRejectedValue(new Error('no portal'))
    const { setup } = mount()
    await setup.pickFolder()
    expect(setup.errorText.value).toBe('无法打开文件夹选择框，请稍后重试。')
  })
})

describe('confirming', () => {
  async function readyToConfirm(state: DataRootProbe['status'], initial: DataRootSetupProps = {}) {
    probe.mockResolvedValue(answer(state))
    const m = mount({ initialPath: '/home/u/lib', ...initial })
    await flush()
    return m
  }

  it('opens the folder, creating it when missing, and hands it on as a manual choice', async () => {
    const { setup, emit } = await readyToConfirm('missing', { expectedLibraryId: ID })
    const opened = { root: '/home/u/lib', libraryId: ID, markerCreated: true }
    open.mockResolvedValue(opened as never)
    await setup.confirm()
    expect(open).toHaveBeenCalledWith({
      path: '/home/u/lib',
      createIfMissing: true,
      createMarkerIfMissing: true,
      expectedLibraryId: ID,
      allowLegacyWithoutMarker: true,
    })
    expect(emit).toHaveBeenCalledWith('ready', { ...opened, source: 'manual' })
    expect(setup.confirming.value).toBe(false)
  })

  it('shows the busy label while the folder is being created', async () => {
    const { setup } = await readyToConfirm('missing')
    const pending = deferred<never>()
    open.mockReturnValue(pending.promise)
    const done = setup.confirm()
    expect(setup.primaryLabel.value).toBe('正在创建并校验…')
    expect(setup.confirmEnabled.value).toBe(false)
    pending.resolve({ root: '/home/u/lib' } as never)
    await done
    expect(setup.primaryLabel.value).toBe('创建图库并进入')
  })

  it('a refusal of the bind takes the status line in the host\'s words', async () => {
    const { setup, emit } = await readyToConfirm('empty')
    open.mockRejectedValue(Object.assign(new Error(REFUSED_TEXT), { code: 'refused' }))
    await setup.confirm()
    expect(emit).not.toHaveBeenCalled()
    expect(setup.status.value).toEqual({ text: REFUSED_TEXT, cls: 'is-bad' })
    expect(setup.errorText.value).toBe('')
    expect(setup.confirmEnabled.value).toBe(false)
  })

  it.each([
    ['already_exists', 'mismatch'],
    ['not_found', 'missing'],
    ['invalid_data', 'invalid-marker'],
    ['failed', 'empty'],
  ])('a failure with code %s leaves the folder state %s', async (code, state) => {
    const { setup, emit } = await readyToConfirm('empty')
    open.mockRejectedValue(Object.assign(new Error('无法创建原图文件夹：/home/u/lib/Originals 只读'), { code }))
    await setup.confirm()
    expect(emit).not.toHaveBeenCalled()
    expect(setup.errorText.value).toBe('无法创建原图文件夹：/home/u/lib/原图文件夹 只读')
    expect(setup.folderState.value).toBe(state)
  })

  it('falls back to the general text for a failure without a message', async () => {
    const { setup } = await readyToConfirm('empty')
    open.mockRejectedValue(new Error(''))
    await setup.confirm()
    expect(setup.errorText.value).toBe('无法使用这个文件夹，请检查路径与写入权限。')
  })

  it('does nothing while confirm is not allowed', async () => {
    const { setup } = await readyToConfirm('refused')
    await setup.confirm()
    expect(open).not.toHaveBeenCalled()
  })
})
