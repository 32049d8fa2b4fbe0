// The workshop's undo history: at most 60 entries; pushes with the same key
// within the window since the last recorded change coalesce into one entry.
import { UNDO_LIMIT } from './model'

interface UndoEntry {
  label: string
  apply: () => void
}

interface UndoPushOptions {
  key?: string
  coalesce?: number
}

interface WorkshopUndoOptions {
  now?: () => number
  /** Runs a callback on the UI framework's next tick. */
  nextTick?: (fn: () => void) => void
  limit?: number
  /** Called after every change of the list (for a reactive counter). */
  onChange?: (size: number) => void
}

export function workshopUndo(options: WorkshopUndoOptions = {}) {
  const now = options.now ?? Date.now
  const nextTick = options.nextTick ?? ((fn: () => void) => void Promise.resolve().then(fn))
  const limit = options.limit ?? UNDO_LIMIT
  const entries: UndoEntry[] = []
  const redoEntries: UndoEntry[] = []
  let lastKey = ''
  let lastTime = 0
  let suspended = 0
  const changed = () => options.onChange?.(entries.length)

  function pushUndo(label: string, apply: () => void, opts: UndoPushOptions & { keepRedo?: boolean; force?: boolean } = {}): void {
    if (suspended > 0 && !opts.force) return
    if (!opts.keepRedo) redoEntries.length = 0
    const key = opts.key ?? ''
    const coalesce = opts.coalesce ?? 0
    const t = now()
    if (coalesce > 0 && key !== '' && key === lastKey && entries.length > 0 && t - lastTime < coalesce) {
      lastTime = t
      return
    }
    entries.push({ label, apply })
    if (entries.length > limit) entries.splice(0, entries.length - limit)
    lastKey = key
    lastTime = t
    changed()
  }

  function runWithoutUndo<T>(fn: () => T): T {
    suspended += 1
    try {
      return fn()
    } finally {
      nextTick(() => {
        suspended = Math.max(0, suspended - 1)
      })
    }
  }

  function clearUndo(): void {
    entries.length = 0
    redoEntries.length = 0
    lastKey = ''
    lastTime = 0
    changed()
  }

  /** Takes the newest entry off the list and forgets the coalescing key. */
  function popUndo(): UndoEntry | null {
    const entry = entries.pop() ?? null
    lastKey = ''
    lastTime = 0
    if (entry) changed()
    return entry
  }

  function pushRedo(entry: UndoEntry): void {
    redoEntries.push(entry)
    if (redoEntries.length > limit) redoEntries.splice(0, redoEntries.length - limit)
    changed()
  }

  function popRedo(): UndoEntry | null {
    const entry = redoEntries.pop() ?? null
    if (entry) changed()
    return entry
  }

  return {
    pushUndo,
    pushRedo,
    popRedo,
    redoSize: () => redoEntries.length,
    runWithoutUndo,
    clearUndo,
    popUndo,
    size: () => entries.length,
    labels: () => entries.map((e) => e.label),
    isSuspended: () => suspended > 0,
  }
}

export type WorkshopUndo = ReturnType<typeof workshopUndo>
