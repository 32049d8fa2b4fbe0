import { call } from './host'

export function getAppVersion(): Promise<string> {
  return call<string>('plugin:app|version')
}

/** The query the host adds to the address when it loads the page again after its web process ended. */
const RELOADED_PARAM = 'reloaded'
const RELOADED_AFTER_CRASH = 'crash'

interface AddressBar {
  readonly location: { pathname: string; search: string; hash: string }
  readonly history: { state: unknown; replaceState(state: unknown, unused: string, url: string): void }
}

/**
 * True once when the host loaded this page again after its web process
 * ended; the mark leaves the address, so a later reload does not repeat it.
 */
export function takeReloadedAfterCrash(bar: AddressBar = window): boolean {
  const params = new URLSearchParams(bar.location.search)
  if (params.get(RELOADED_PARAM) !== RELOADED_AFTER_CRASH) return false
  params.delete(RELOADED_PARAM)
  const rest = params.toString()
  bar.history.replaceState(bar.history.state, '', bar.location.pathname + (rest ? '?' + rest : '') + bar.location.hash)
  return true
}
