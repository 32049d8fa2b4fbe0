// The views the main window keeps alive (the notes workspace and the
// workshop) tell the frame, through this typed control, what the window needs
// to know of them: whether a dialog of theirs is open, whether they are busy,
// and how to reset at an account change. The control is registered by the
// view's own component while it is mounted.
import { getCurrentInstance, inject, onBeforeUnmount, type InjectionKey } from 'vue'
import type { AppView } from './views'

export type KeptViewName = Extract<AppView, 'notes' | 'workshop'>

export interface KeptViewControl {
  /** a dialog, menu or picker of the view is open: the window's keys stay away */
  hasOpenModal(): boolean
  /** the view shows one photo full screen */
  isImmersive(): boolean
  /** the view is writing or preparing photos */
  isBusy(): boolean
  /** forgets the account's photos and state before another account is shown */
  resetForAccountBoundary(): void
  /** steps to the previous or next photo (the arrow keys) */
  step?(delta: -1 | 1): void
  /** writes what the view keeps for the next start; awaited before the program quits; rejects when it was not written */
  settleBeforeQuit?(): Promise<void>
}

export interface KeptViews {
  /** Registers the mounted view's control; the returned function removes it again. */
  register(view: KeptViewName, control: KeptViewControl): () => void
  /** The view's control while it is mounted (also while kept alive but hidden). */
  get(view: KeptViewName): KeptViewControl | null
  hasOpenModal(view: KeptViewName): boolean
  isImmersive(view: KeptViewName): boolean
  isBusy(view: KeptViewName): boolean
  step(view: KeptViewName, delta: -1 | 1): void
  /** Resets every registered view at an account change. */
  resetAll(): void
  /** Lets every registered view write what it keeps; resolves when all are done with the views that failed (logged). */
  settleAll(): Promise<KeptViewName[]>
}

/** One control registered by a mounted component, for as long as it is mounted. */
export interface ControlSlot<T> {
  /** Registers the control; the returned function removes it again (unless another took its place). */
  register(control: T): () => void
  current(): T | null
}

export function createControlSlot<T>(): ControlSlot<T> {
  let current: T | null = null
  return {
    register(control) {
      current = control
      return () => {
        if (current === control) current = null
      }
    },
    current: () => current,
  }
}

/**
 * Registers `control` in the slot provided under `key` while the calling
 * component is mounted. Without a provider (a component test) nothing is registered.
 */
export function useControlSlot<T>(key: InjectionKey<ControlSlot<T>>, control: T): void {
  if (!getCurrentInstance()) throw new Error('a control slot is filled in a component setup')
  const slot = inject(key, null)
  if (slot) onBeforeUnmount(slot.register(control))
}

export function createKeptViews(): KeptViews {
  const slots: Record<KeptViewName, ControlSlot<KeptViewControl>> = { notes: createControlSlot(), workshop: createControlSlot() }
  const get = (view: KeptViewName) => slots[view].current()
  return {
    register: (view, control) => slots[view].register(control),
    get,
    hasOpenModal: (view) => !!get(view)?.hasOpenModal(),
    isImmersive: (view) => !!get(view)?.isImmersive(),
    isBusy: (view) => !!get(view)?.isBusy(),
    step: (view, delta) => get(view)?.step?.(delta),
    resetAll() {
      for (const slot of Object.values(slots)) {
        try {
          slot.current()?.resetForAccountBoundary()
        } catch (e) {
          console.error('[App] 账号切换时重置视图失败', e)
        }
      }
    },
    async settleAll() {
      const runs = (Object.keys(slots) as KeptViewName[]).map(async (view) => {
        try {
          await slots[view].current()?.settleBeforeQuit?.()
          return null
        } catch (e) {
          console.error('[App] 退出前保存视图现场失败', e)
          return view
        }
      })
      return (await Promise.all(runs)).filter((v): v is KeptViewName => v !== null)
    },
  }
}

export const KEPT_VIEWS: InjectionKey<KeptViews> = Symbol('keptViews')

/**
 * Registers the calling component as the kept view `view` for as long as it is
 * mounted. Outside a frame (a component test) nothing is registered.
 */
export function useKeptView(view: KeptViewName, control: KeptViewControl): void {
  if (!getCurrentInstance()) throw new Error('useKeptView belongs in a component setup')
  const views = inject(KEPT_VIEWS, null)
  if (views) onBeforeUnmount(views.register(view, control))
}
