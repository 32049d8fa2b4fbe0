import { describe, expect, it, vi } from 'vitest'
import { BRIDGE_NAME, createHostBridge, HANDLER_NAME, installHostBridge, type BridgeWindow, type ScriptChannel } from './hostBridge'

/** A channel that answers every message with `reply` (a function of the posted text). */
function channel(reply: (text: string) => Promise<unknown>) {
  const posted: string[] = []
  const ch: ScriptChannel = {
    postMessage: (text) => {
      posted.push(text)
      return reply(text)
    },
  }
  return { ch, posted }
}

const answer = (envelope: object) => async () => JSON.stringify(envelope)

describe('invoke', () => {
  it('sends the command and its arguments as JSON text, an absent argument object as {}', async () => {
    const { ch, posted } = channel(answer({ ok: true, value: null }))
    const host = createHostBridge(ch)
    await host.invoke('disk_space', { path: '/home/张三' })
    await host.invoke('quit_app')
    expect(posted.map((t) => JSON.parse(t))).toEqual([
      { cmd: 'disk_space', args: { path: '/home/张三' } },
      { cmd: 'quit_app', args: {} },
    ])
  })

  it.each([
    ['a value', { ok: true, value: { free: 5 } }, { free: 5 }],
    ['null', { ok: true, value: null }, null],
  ])('resolves to the answer of a call that succeeded (%s)', async (_label, envelope, value) => {
    await expect(createHostBridge(channel(answer(envelope)).ch).invoke('x')).resolves.toEqual(value)
  })

  it("rejects a failed call with an Error of the host's text and code", async () => {
    const host = createHostBridge(channel(answer({ ok: false, error: '命令 disk_space 缺少参数 path', code: 'invalid_argument' })).ch)
    const err = await host.invoke('disk_space').catch((e: unknown) => e)
    expect(err).toBeInstanceOf(Error)
    expect(err).toMatchObject({ message: '命令 disk_space 缺少参数 path', code: 'invalid_argument' })
  })

  const failures: Array<[string, object, () => Promise<unknown>, ErrorConstructor]> = [
    ['arguments that are not JSON', { n: 1n }, async () => 'null', TypeError],
    ['a channel that rejects with a text', {}, () => Promise.reject('宿主未能完成这次调用'), Error],
    ['a reply that is not JSON', {}, async () => '<html>', SyntaxError],
  ]
  it.each(failures)('rejects with an Error, never a bare value, for %s', async (_label, args, reply, kind) => {
    const err = await createHostBridge(channel(reply).ch).invoke('x', args).catch((e: unknown) => e)
    expect(err).toBeInstanceOf(kind)
  })
})

describe('events', () => {
  it('delivers an event to every listener of its name until it stops listening', async () => {
    const host = createHostBridge(channel(answer({ ok: true, value: null })).ch)
    const heard: string[] = []
    const stopA = await host.listen('window:resized', (p) => heard.push(`a ${JSON.stringify(p)}`))
    await host.listen('window:resized', (p) => heard.push(`b ${JSON.stringify(p)}`))
    await host.listen('other', () => heard.push('other'))
    host.__dispatch('window:resized', { width: 1 })
    stopA()
    host.__dispatch('window:resized', 2)
    host.__dispatch('nobody', 3)
    expect(heard).toEqual(['a {"width":1}', 'b {"width":1}', 'b 2'])
  })

  it('a listener that throws or stops another one keeps the rest hearing the event', async () => {
    const rethrown: unknown[] = []
    const host = createHostBridge(channel(answer({ ok: true, value: null })).ch, (e) => rethrown.push(e))
    const heard: string[] = []
    let stopLast = () => {}
    await host.listen('e', () => {
      stopLast()
      throw new Error('boom')
    })
    stopLast = await host.listen('e', () => heard.push('last'))
    host.__dispatch('e', null)
    expect(heard).toEqual(['last'])
    expect(rethrown).toEqual([new Error('boom')])
    host.__dispatch('e', null)
    expect(heard).toEqual(['last'])
  })
})

describe('installHostBridge', () => {
  function page(over: Partial<BridgeWindow> = {}): BridgeWindow {
    const win: BridgeWindow = { top: null, webkit: { messageHandlers: { [HANDLER_NAME]: channel(answer({ ok: true, value: 1 })).ch } } }
    win.top = win
    return Object.assign(win, over)
  }

  it('installs a frozen bridge once, in the top frame, where the page cannot replace it', async () => {
    const win = page()
    expect(installHostBridge(win)).toBe(true)
    const host = win[BRIDGE_NAME] as ReturnType<typeof createHostBridge>
    expect(host).toMatchObject({ platform: 'linux', customTitleBar: true })
    expect(Object.keys(host)).toEqual(['invoke', 'listen', 'platform', 'customTitleBar'])
    expect(Object.isFrozen(host)).toBe(true)
    await expect(host.invoke('x')).resolves.toBe(1)
    expect(installHostBridge(win)).toBe(false)
    expect(() => Object.assign(win, { [BRIDGE_NAME]: {} })).toThrow(TypeError)
    expect(Object.keys(win)).not.toContain(BRIDGE_NAME)
  })

  it.each([
    ['an inner frame', () => page({ top: {} })],
    ['a page without the message handler', () => page({ webkit: { messageHandlers: {} } })],
    ['a page outside WebKit', () => page({ webkit: undefined })],
  ])('installs nothing in %s', (_label, make) => {
    const win = make()
    expect(installHostBridge(win)).toBe(false)
    expect(win[BRIDGE_NAME]).toBeUndefined()
  })

  it('the injected script installs it on the window', async () => {
    const win = page()
    vi.stubGlobal('window', win)
    await import('./inject')
    vi.unstubAllGlobals()
    expect(win[BRIDGE_NAME]).toBeDefined()
  })
})
