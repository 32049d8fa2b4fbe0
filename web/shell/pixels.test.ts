import { afterEach, describe, expect, it, vi } from 'vitest'
import { displayCopy, holdWorkshopCopies, intakeBytes, storeBytes, workshopIntake, type IntakeItem } from './index'

type Handler = (payload: unknown) => void

function installHost(invokeImpl: (cmd: string, args: Record<string, unknown>) => Promise<unknown>) {
  const handlers = new Set<Handler>()
  const host = {
    invoke: vi.fn(invokeImpl),
    listen: vi.fn(async (_event: string, h: Handler) => {
      handlers.add(h)
      return () => handlers.delete(h)
    }),
    platform: 'linux',
    customTitleBar: true,
  }
  ;(globalThis as { window?: object }).window = { __MORAVEL_HOST__: host }
  const emit = (payload: unknown) => handlers.forEach((h) => h(payload))
  return { host, emit, handlers }
}

afterEach(() => {
  delete (globalThis as { window?: object }).window
  vi.unstubAllGlobals()
})

const okItem = (index: number) => ({
  index,
  ok: true,
  hash: `h${index}`,
  size: 10,
  width: 4,
  height: 3,
  format: 'jpeg',
  tile: `moravel://localhost/__derived/h${index}-400.jpg`,
  stage: `moravel://localhost/__derived/h${index}-2048.jpg`,
})

describe('workshop intake', () => {
  it('streams the groups of its own job until the last one, then stops listening', async () => {
    let job = ''
    const { host, emit, handlers } = installHost(async (cmd, args) => {
      if (cmd === 'workshop_intake') {
        job = String(args.job)
        setTimeout(() => {
          emit({ job: 'someone-else', items: [okItem(9)], done: true })
          emit({ job, items: [okItem(1), { index: 0, ok: false, error: '图片太大', code: 'invalid_data' }], done: false })
          emit({ job, items: [okItem(2)], done: false })
          emit({ job, items: [], done: true })
        }, 0)
        return { job, total: 3 }
      }
      return null
    })
    const seen: IntakeItem[][] = []
    for await (const group of workshopIntake(['/a.jpg', '/b.jpg', '/c.jpg']).groups) seen.push(group)
    expect(host.invoke).toHaveBeenCalledWith('workshop_intake', { job, paths: ['/a.jpg', '/b.jpg', '/c.jpg'] })
    expect(seen.map((g) => g.map((i) => i.index))).toEqual([[1, 0], [2]])
    expect(seen[0][1]).toEqual({ index: 0, ok: false, code: 'invalid_data', message: '图片太大' })
    expect(seen[1][0]).toMatchObject({ ok: true, hash: 'h2', width: 4, height: 3 })
    expect(handlers.size).toBe(0)
  })

  it('ends with the host error when the command is refused, and cancels by job', async () => {
    const { host } = installHost(async (cmd) => {
      if (cmd === 'workshop_intake') throw new Error('没有权限访问这个路径：/x')
      return null
    })
    const job = workshopIntake(['/x'])
    job.cancel()
    await expect(job.groups.next()).rejects.toThrow('没有权限访问这个路径')
    expect(host.invoke).toHaveBeenCalledWith('workshop_intake_cancel', expect.objectContaining({ job: expect.any(String) }))
  })
})

describe('byte requests', () => {
  it('posts the bytes to store them and reads the answer like the import engine’s', async () => {
    installHost(async () => null)
    const fetchMock = vi.fn(async (_url: string, _init?: RequestInit) =>
      new Response(JSON.stringify({ ok: true, hash: 'ab'.repeat(32), size: 3, width: 2, height: 1, format: 'png', thumb: btoa('xyz'), originalPath: 'ab/x.png', originalError: '' })),
    )
    vi.stubGlobal('fetch', fetchMock)
    const bytes = new Uint8Array([1, 2, 3])
    const res = await storeBytes(bytes, { library: '/home/u/My Photos+', ext: 'png', expect: 'e' })
    const [url, init] = fetchMock.mock.calls[0]
    expect(url).toBe('moravel://localhost/__store?library=%2Fhome%2Fu%2FMy%20Photos%2B&ext=png&expect=e')
    expect(init?.method).toBe('POST')
    expect(init?.body).toBe(bytes)
    expect(res).toMatchObject({ ok: true, originalPath: 'ab/x.png', thumb: new Uint8Array([120, 121, 122]) })
  })

  it('reads a refusal and a pasted picture', async () => {
    installHost(async () => null)
    vi.stubGlobal('fetch', async (url: string) =>
      url.includes('__store')
        ? new Response(JSON.stringify({ ok: false, error: '磁盘空间不足', code: 'no_space' }), { status: 200 })
        : new Response(JSON.stringify(okItem(0))),
    )
    expect(await storeBytes(new Uint8Array([1]), { library: '/l', ext: 'jpg' })).toEqual({ ok: false, code: 'no_space', message: '磁盘空间不足' })
    expect(await intakeBytes(new Uint8Array([1]))).toMatchObject({ ok: true, index: 0, stage: okItem(0).stage })
  })

  it('asks for a display copy of a whole number of pixels', async () => {
    const { host } = installHost(async () => ({ url: 'moravel://localhost/__derived/x-1600.jpg', width: 1600, height: 1200 }))
    expect(await displayCopy('/lib/Originals/ab/x.jpg', 'x', 1599.6)).toEqual({ url: 'moravel://localhost/__derived/x-1600.jpg', width: 1600, height: 1200, isOriginal: false })
    expect(host.invoke).toHaveBeenCalledWith('display_copy', { path: '/lib/Originals/ab/x.jpg', hash: 'x', size: 1600 })
  })

  it('answers the original file by its own address when it fits', async () => {
    installHost(async () => ({ original: true, width: 800, height: 600 }))
    expect(await displayCopy('/lib/Originals/ab/x y.gif', 'x', 1600)).toEqual({
      url: 'moravel://localhost/__fs/lib/Originals/ab/x%20y.gif',
      width: 800,
      height: 600,
      isOriginal: true,
    })
  })

  it('holds only the host copies among the addresses, each once', async () => {
    const { host } = installHost(async () => null)
    const tile = 'moravel://localhost/__derived/h-400.jpg'
    await holdWorkshopCopies([tile, 'blob:moravel://x/1', tile, 'moravel://localhost/__fs/a.jpg', 'moravel://localhost/__derived/h-2048.jpg'])
    expect(host.invoke).toHaveBeenCalledWith('workshop_hold', { names: [tile, 'moravel://localhost/__derived/h-2048.jpg'] })
  })
})
