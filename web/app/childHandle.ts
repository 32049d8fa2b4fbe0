// A stable handle on a kept-alive child (workshop, notes). The template ref of
// a cached child is unset while its view is hidden; the handle keeps the
// instance so that an account change can still reset it.
import type { ComponentPublicInstance } from 'vue'

export interface ChildHandle<T> {
  /** Function ref for the child's `:ref`. */
  bind: (el: Element | ComponentPublicInstance | null) => void
  current(): T | null
  /** Calls a method of the child when it has one; a missing method counts as nothing. */
  call<K extends keyof T>(method: K, ...args: unknown[]): unknown
  forget(): void
}

export function createChildHandle<T extends object>(): ChildHandle<T> {
  let instance: T | null = null
  return {
    bind(el) {
      if (el) instance = el as unknown as T
    },
    current: () => instance,
    call(method, ...args) {
      const fn = instance ? (instance as Record<PropertyKey, unknown>)[method as PropertyKey] : undefined
      return typeof fn === 'function' ? (fn as (...a: unknown[]) => unknown).apply(instance, args) : undefined
    },
    forget() {
      instance = null
    },
  }
}
