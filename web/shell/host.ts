// The bridge the desktop shell injects into the page, and the calls every
// other part of this module is built on.
import { errorCode, errorText, failureOf, ok, type Result } from './result'

export { errorCode, errorText }

export interface MoravelHostBridge {
  invoke(cmd: string, args?: object): Promise<unknown>
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>
  platform: string
  customTitleBar: boolean
}

const NOT_IN_SHELL = '不在桌面程序中运行'

function bridge(): MoravelHostBridge | undefined {
  const w = (globalThis as { window?: { __MORAVEL_HOST__?: MoravelHostBridge } }).window
  return w?.__MORAVEL_HOST__
}

/** An Error with the host's text and, when it has one, its code. */
export function hostError(text: string, code?: string): Error {
  const err = new Error(text)
  if (code) Object.assign(err, { code })
  return err
}

function asError(e: unknown): Error {
  return e instanceof Error ? e : hostError(errorText(e), errorCode(e))
}

/**
 * Calls a host command or service: its answer, or the failure with the host's
 * code and text (`unavailable` outside the desktop program).
 */
export async function invoke<T>(cmd: string, args?: object): Promise<Result<T>> {
  try {
    return ok(await call<T>(cmd, args))
  } catch (e) {
    return failureOf(e)
  }
}

/** `invoke` for the shell's own wrappers: rejects with an Error carrying the host's text and code. */
export async function call<T>(cmd: string, args?: object): Promise<T> {
  const host = bridge()
  if (!host) throw hostError(NOT_IN_SHELL, 'unavailable')
  try {
    return (await host.invoke(cmd, args ?? {})) as T
  } catch (e) {
    throw asError(e)
  }
}

/** Listens for an event from the host; resolves to the function that stops listening. */
export async function listen<T>(event: string, handler: (payload: T) => void): Promise<() => void> {
  const host = bridge()
  if (!host) throw new Error(NOT_IN_SHELL)
  try {
    return await host.listen(event, handler as (payload: unknown) => void)
  } catch (e) {
    throw asError(e)
  }
}
