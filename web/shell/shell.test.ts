import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import {
  ackCloseRequest,
  copyFile,
  diskSpace,
  errorCode,
  errorText,
  invoke,
  join,
  listen,
  mkdir,
  onWindowResized,
  openFiles,
  openFolder,
  prepareDataRoot,
  inspectDataRoot,
  readableName,
  readBytes,
  remove,
  setWindowTheme,
  takeReloadedAfterCrash,
  writeBytes,
  writeText,
} from './index'
import { byteUrl } from './fs'

type Invoke = (cmd: string, args?: object) => Promise<unknown>

function installHost(invokeImpl: Invoke, listenImpl = vi.fn(async () => () => {})) {
  const host = { invoke: vi.fn(invokeImpl), listen: listenImpl, platform: 'linux', customTitleBar: true }
  ;(globalThis as { window?: object }).window = { __MORAVEL_HOST__: host }
  return host
}

afterEach(() => {
  delete (globalThis as { window?: object }).window
  vi.unstubAllGlobals()
})

describe('bridge', () => {
  it('answers unavailable outside the desktop program', async () => {
    expect(await invoke('disk_space', { path: '/' })).toEqual({ ok: false, code: 'unavailable', message: '不在桌面程序中运行' })
    await expect(listen('x', () => {})).rejects.toThrow('不在桌面程序中运行')
  })

  it.each([
    ['an Error', new Error('目标路径为空')],
    ['a plain text', '目标路径为空'],
    ['an object with a message', { message: '目标路径为空' }],
  ])('turns a rejection given as %s into an Error with the host text', async (_label, rejection) => {
    installHost(async () => {
      throw rejection
    })
    const err = await diskSpace('').catch((e: unknown) => e)
    expect(err).toBeInstanceOf(Error)
    expect((err as Error).message).toBe('目标路径为空')
  })

  it.each([
    ['an Error with a code', Object.assign(new Error('目标路径为空'), { code: 'invalid_argument' }), 'invalid_argument'],
    ['a plain object with a code', { message: '目标路径为空', code: 'not_found' }, 'not_found'],
    ['an Error without a code', new Error('目标路径为空'), undefined],
  ])('keeps the host code of a rejection given as %s', async (_label, rejection, code) => {
    installHost(async () => {
      throw rejection
    })
    const err = await diskSpace('').catch((e: unknown) => e)
    expect(err).toBeInstanceOf(Error)
    expect(errorCode(err)).toBe(code)
  })

  it('invoke answers the host\'s value, or its failure with the host code and text', async () => {
    installHost(async (cmd) => {
      if (cmd === 'disk_space') return { free: 5 }
      throw { message: '找不到文件', code: 'not_found' }
    })
    expect(await invoke('disk_space', { path: '/' })).toEqual({ ok: true, value: { free: 5 } })
    expect(await invoke('path_relation', {})).toEqual({ ok: false, code: 'not_found', message: '找不到文件' })
  })

  it.each([
    [new Error('甲'), '甲'],
    ['乙', '乙'],
    [42, '42'],
    [null, 'null'],
  ])('errorText(%s) is %s', (value, text) => {
    expect(errorText(value)).toBe(text)
  })
})

describe('commands and services send the arguments the host reads', () => {
  let host: ReturnType<typeof installHost>
  beforeEach(() => {
    host = installHost(async () => null)
  })

  it.each([
    ['prepareDataRoot', () => prepareDataRoot('/lib', true), 'prepare_data_root', { path: '/lib', createIfMissing: true, bind: true }],
    ['inspectDataRoot', () => inspectDataRoot('/lib'), 'prepare_data_root', { path: '/lib', createIfMissing: false, bind: false }],
    ['ackCloseRequest', () => ackCloseRequest(3), 'ack_close_request', { seq: 3 }],
    ['writeText', () => writeText('/a', 'x'), 'plugin:fs|write_text_file', { path: '/a', contents: 'x', append: false }],
    ['writeText appending', () => writeText('/a', 'x', { append: true }), 'plugin:fs|write_text_file', { path: '/a', contents: 'x', append: true }],
    ['mkdir', () => mkdir('/a', { recursive: true }), 'plugin:fs|mkdir', { path: '/a', recursive: true }],
    ['remove', () => remove('/a'), 'plugin:fs|remove', { path: '/a', recursive: false }],
    ['copyFile', () => copyFile('/a', '/b'), 'plugin:fs|copy_file', { from: '/a', to: '/b' }],
    ['join', () => join('/a', 'b'), 'plugin:path|join', { paths: ['/a', 'b'] }],
    ['setWindowTheme', () => setWindowTheme(null), 'plugin:window|set_theme', { theme: null }],
    [
      'openFolder',
      () => openFolder({ title: '选择' }),
      'plugin:dialog|open',
      { title: '选择', defaultPath: undefined, directory: true, recursive: true },
    ],
  ])('%s', async (_name, call, cmd, args) => {
    await call()
    expect(host.invoke).toHaveBeenCalledWith(cmd, args)
  })

  it('listens for resize events under the host event name', async () => {
    const handler = vi.fn()
    await onWindowResized(handler)
    expect(host.listen).toHaveBeenCalledWith('window:resized', handler)
  })
})

describe('dialog answers', () => {
  it.each([
    [null, null],
    ['/a.jpg', ['/a.jpg']],
    [['/a.jpg', '/b.png'], ['/a.jpg', '/b.png']],
  ])('openFiles turns %j into %j', async (answer, expected) => {
    installHost(async () => answer)
    expect(await openFiles({ multiple: true })).toEqual(expected)
  })
})

describe('byte routes', () => {
  it.each([
    ['/home/u/lib/Originals/ab/x.jpg', 'moravel://localhost/__fs/home/u/lib/Originals/ab/x.jpg'],
    ['/home/u/图库 1/a#b?c%d.jpg', 'moravel://localhost/__fs/home/u/%E5%9B%BE%E5%BA%93%201/a%23b%3Fc%25d.jpg'],
    ['/a/./b/../c//d', 'moravel://localhost/__fs/a/c/d'],
    ['/../../etc/passwd', 'moravel://localhost/__fs/etc/passwd'],
  ])('%s is fetched from %s', (path, url) => {
    expect(byteUrl(path)).toBe(url)
  })

  it('refuses a relative path instead of making it absolute', () => {
    expect(() => byteUrl('lib/x.jpg')).toThrow('没有权限访问这个路径：lib/x.jpg')
  })

  it('reads bytes and rejects with the host text on failure', async () => {
    const fetchMock = vi.fn(async (url: string) =>
      url.endsWith('/ok.bin') ? new Response(new Uint8Array([1, 2, 255])) : new Response('没有权限访问这个路径：/x', { status: 403 }),
    )
    vi.stubGlobal('fetch', fetchMock)
    expect(Array.from(await readBytes('/lib/ok.bin'))).toEqual([1, 2, 255])
    await expect(readBytes('/x')).rejects.toThrow('没有权限访问这个路径：/x')
  })

  it('writes a Uint8Array body with POST', async () => {
    const fetchMock = vi.fn(async () => new Response('', { status: 200 }))
    vi.stubGlobal('fetch', fetchMock)
    const data = new Uint8Array([9, 8, 7])
    await writeBytes('/lib/a b.bin', data)
    expect(fetchMock).toHaveBeenCalledWith('moravel://localhost/__fs/lib/a%20b.bin', { method: 'POST', body: data })
    fetchMock.mockResolvedValueOnce(new Response('写入文件失败', { status: 500, headers: { 'X-Moravel-Error': 'no_space' } }))
    const err = await writeBytes('/lib/a', data).catch((e: unknown) => e)
    expect((err as Error).message).toBe('写入文件失败')
    expect(errorCode(err)).toBe('no_space')
  })
})

describe('names that are not UTF-8 on disk', () => {
  it.each([
    ['photo.jpg', 'photo.jpg'],
    ['照片.jpg', '照片.jpg'],
    ['caf\uEFE9.jpg', 'café.jpg'],
    ['\uEFFF\uEFFE.jpg', 'ÿþ.jpg'],
    ['a\uEF81b', 'a\uFFFDb'],
  ])('%j reads as %j', (name, readable) => {
    expect(readableName(name)).toBe(readable)
  })
})

describe('the page loaded again after its web process ended', () => {
  const bar = (search: string, hash = '') => {
    const replaced: string[] = []
    return {
      replaced,
      location: { pathname: '/index.html', search, hash },
      history: { state: null, replaceState: (_s: unknown, _u: string, url: string) => void replaced.push(url) },
    }
  }
  it.each([
    ['?reloaded=crash', '', true, ['/index.html']],
    ['?a=1&reloaded=crash', '#/x', true, ['/index.html?a=1#/x']],
    ['', '', false, []],
    ['?reloaded=other', '', false, []],
  ])('address %s%s: %s', (search, hash, told, urls) => {
    const b = bar(search, hash)
    expect(takeReloadedAfterCrash(b)).toBe(told)
    expect(b.replaced).toEqual(urls)
  })
})
