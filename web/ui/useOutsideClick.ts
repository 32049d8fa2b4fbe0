// One way to hear a press outside some elements: a capturing pointerdown on
// the document, listened to only while `active` holds and removed when the
// component goes away. Menus, pop-overs and pickers close through it.
import { getCurrentInstance, onBeforeUnmount, watch, type WatchSource } from 'vue'

type Root = Element | null | undefined

export interface OutsideClick {
  /** starts or stops listening (for callers that decide without a watch source) */
  listen(on: boolean): void
  stop(): void
}

/**
 * Calls `onOutside` for a press whose target lies in none of `roots()`.
 * With `active` given, listens exactly while it is true.
 */
export function useOutsideClick(roots: () => Root | readonly Root[], onOutside: (e: PointerEvent) => void, active?: WatchSource<boolean>): OutsideClick {
  let listening = false
  const onPress = (e: Event) => {
    const target = e.target
    if (!(target instanceof Node)) return
    const list = roots()
    for (const root of Array.isArray(list) ? list : [list]) if (root && root.contains(target)) return
    onOutside(e as PointerEvent)
  }
  function listen(on: boolean) {
    if (typeof document === 'undefined' || on === listening) return
    if (on) document.addEventListener('pointerdown', onPress, true)
    else document.removeEventListener('pointerdown', onPress, true)
    listening = on
  }
  const stopWatch = active === undefined ? null : watch(active, (on) => listen(!!on), { immediate: true })
  const api: OutsideClick = {
    listen,
    stop() {
      stopWatch?.()
      listen(false)
    },
  }
  if (getCurrentInstance()) onBeforeUnmount(api.stop)
  return api
}
