// The page half of the bridge to the desktop shell. It is not part of the
// page's bundle: it is built on its own into one script (vite --mode bridge),
// embedded in the executable and injected by the shell at document start, in
// the top frame only, before any script of the page runs. The page reaches it
// only through ../host.ts.
//
// Calls travel as JSON text over one script message handler with replies;
// bytes never pass here (they go through fetch on the page scheme).
import type { MoravelHostBridge } from '../host'

/** The script message handler's name; the shell registers the same one. */
export const HANDLER_NAME = 'moravel'

/** The name the bridge is installed under on the page's window. */
export const BRIDGE_NAME = '__MORAVEL_HOST__'

/** WebKit's script message handler: posts a message and resolves to the host's reply. */
export interface ScriptChannel {
  postMessage(message: string): Promise<unknown>
}

/** The bridge as injected: what the page uses, plus the shell's way to deliver an event. */
export interface InjectedHostBridge extends MoravelHostBridge {
  __dispatch(event: string, payload: unknown): void
}

/** The host's reply to one call, as JSON text. */
type Envelope = { ok: true; value: unknown } | { ok: false; error: string; code?: string }

function asError(e: unknown): Error {
  return e instanceof Error ? e : new Error(String(e))
}

/** Throws `e` outside the caller, so that one listener's fault stops no other. */
function throwLater(e: unknown): void {
  setTimeout(() => {
    throw e
  })
}

export function createHostBridge(channel: ScriptChannel, rethrow: (e: unknown) => void = throwLater): InjectedHostBridge {
  const listeners = new Map<string, Map<number, (payload: unknown) => void>>()
  let nextId = 1

  async function invoke(cmd: string, args?: object): Promise<unknown> {
    let text: string
    try {
      text = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args })
    } catch (e) {
      throw asError(e)
    }
    let reply: unknown
    try {
      reply = await channel.postMessage(text)
    } catch (e) {
      throw asError(e)
    }
    const r = JSON.parse(reply as string) as Envelope
    if (r.ok) return r.value
    throw Object.assign(new Error(r.error), { code: r.code })
  }

  function listen(event: string, handler: (payload: unknown) => void): Promise<() => void> {
    const name = String(event)
    let set = listeners.get(name)
    if (!set) {
      set = new Map()
      listeners.set(name, set)
    }
    const id = nextId++
    set.set(id, handler)
    const own = set
    return Promise.resolve(() => {
      own.delete(id)
    })
  }

  // Every listener registered when the event arrives hears it, also when one
  // of them stops listening or throws.
  function dispatch(event: string, payload: unknown): void {
    const set = listeners.get(event)
    if (!set) return
    for (const handler of Array.from(set.values())) {
      try {
        handler(payload)
      } catch (e) {
        rethrow(e)
      }
    }
  }

  const host = { invoke, listen, platform: 'linux', customTitleBar: true }
  Object.defineProperty(host, '__dispatch', { value: dispatch })
  return Object.freeze(host) as InjectedHostBridge
}

/** What the bridge needs of the window it is installed on. */
export interface BridgeWindow {
  top: unknown
  [BRIDGE_NAME]?: unknown
  webkit?: { messageHandlers?: Record<string, ScriptChannel | undefined> }
}

/**
 * Installs the bridge on `win` once, in the top frame only, where it can
 * never be replaced or removed. False when it is not installed.
 */
export function installHostBridge(win: BridgeWindow): boolean {
  if (win.top !== win || win[BRIDGE_NAME]) return false
  const channel = win.webkit?.messageHandlers?.[HANDLER_NAME]
  if (!channel) return false
  Object.defineProperty(win, BRIDGE_NAME, {
    value: createHostBridge(channel),
    enumerable: false,
    configurable: false,
    writable: false,
  })
  return true
}
