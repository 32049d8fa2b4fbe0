// Hooks through which the features mounted in App take part in the frame's
// account changes, start-up loads and shut-down, and hear what happened to
// photos elsewhere. Every registered listener hears every event.
import type { AppView } from './views'

/** Album memberships after an album change: photo id → its album ids. */
export type MembershipUpdates = Map<number, number[]>

export interface FrameHooks {
  /** Registers a step of the account boundary reset (runs in registration order). */
  onAccountBoundary(fn: () => void): void
  /** Registers a load that runs for a newly shown account (after the boundary). */
  onAccountLoad(fn: () => Promise<void> | void): void
  /** Registers a clean-up that runs when the main window goes away. */
  onStop(fn: () => void): void
  /** Registers a listener for photos deleted from the library (or from an album, `full` false). */
  onPhotosRemoved(fn: (ids: number[], full: boolean) => void): void
  /** Registers a listener for changed album memberships (`moved`: photos left an album). */
  onMembershipChanged(fn: (updates: MembershipUpdates, moved: boolean) => void): void
  /** Registers a listener for an album just created (by any dialog). */
  onAlbumCreated(fn: (albumId: number) => void): void
  /** Registers a listener for the view the window switches to (`from` is the one it leaves). */
  onViewEntered(fn: (view: AppView, from: AppView) => void): void
  runAccountBoundary(): void
  photosRemoved(ids: number[], full: boolean): void
  membershipChanged(updates: MembershipUpdates, moved: boolean): void
  albumCreated(albumId: number): void
  viewEntered(view: AppView, from: AppView): void
  runAccountLoad(): Promise<void>
  runStop(): void
}

export function createFrameHooks(): FrameHooks {
  const boundary: Array<() => void> = []
  const loads: Array<() => Promise<void> | void> = []
  const stops: Array<() => void> = []
  const removals: Array<(ids: number[], full: boolean) => void> = []
  const memberships: Array<(updates: MembershipUpdates, moved: boolean) => void> = []
  const created: Array<(albumId: number) => void> = []
  const entered: Array<(view: AppView, from: AppView) => void> = []
  const tell = <A extends unknown[]>(list: Array<(...args: A) => void>, args: A) => {
    for (const fn of list) {
      try {
        fn(...args)
      } catch (e) {
        console.error('[App] 通知其他功能失败', e)
      }
    }
  }
  return {
    onAccountBoundary: (fn) => void boundary.push(fn),
    onAccountLoad: (fn) => void loads.push(fn),
    onStop: (fn) => void stops.push(fn),
    onPhotosRemoved: (fn) => void removals.push(fn),
    onMembershipChanged: (fn) => void memberships.push(fn),
    onAlbumCreated: (fn) => void created.push(fn),
    onViewEntered: (fn) => void entered.push(fn),
    photosRemoved: (ids, full) => tell(removals, [ids, full]),
    membershipChanged: (updates, moved) => tell(memberships, [updates, moved]),
    albumCreated: (albumId) => tell(created, [albumId]),
    viewEntered: (view, from) => tell(entered, [view, from]),
    runAccountBoundary() {
      for (const fn of boundary) {
        try {
          fn()
        } catch (e) {
          console.error('[App] 账号切换时重置失败', e)
        }
      }
    },
    async runAccountLoad() {
      for (const fn of loads) await fn()
    },
    runStop() {
      for (const fn of stops) {
        try {
          fn()
        } catch (e) {
          console.error('[App] 关闭主窗口时清理失败', e)
        }
      }
    },
  }
}
