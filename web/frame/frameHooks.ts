// Hooks through which the features mounted in App take part in the frame's
// account changes, start-up loads and shut-down.

export interface FrameHooks {
  /** Registers a step of the account boundary reset (runs in registration order). */
  onAccountBoundary(fn: () => void): void
  /** Registers a load that runs for a newly shown account (after the boundary). */
  onAccountLoad(fn: () => Promise<void> | void): void
  /** Registers a clean-up that runs when the main window goes away. */
  onStop(fn: () => void): void
  runAccountBoundary(): void
  runAccountLoad(): Promise<void>
  runStop(): void
}

export function createFrameHooks(): FrameHooks {
  const boundary: Array<() => void> = []
  const loads: Array<() => Promise<void> | void> = []
  const stops: Array<() => void> = []
  return {
    onAccountBoundary: (fn) => void boundary.push(fn),
    onAccountLoad: (fn) => void loads.push(fn),
    onStop: (fn) => void stops.push(fn),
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
