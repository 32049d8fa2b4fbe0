// One write lock for the library of this page: a job that changes many
// originals and records at once (backup, restore, library move) holds it,
// and everything else that writes to the library waits for it or refuses.
import { hostError } from '../shell'

let holder: string | null = null
let waiters: Array<() => void> = []

/** The text of the refusal while `label` holds the library. */
export function libraryBusyText(label: string): string {
  return `「${label}」正在进行，图库暂时不能写入，请等它完成后再试`
}

/** The label of the job holding the library, or null when it is free. */
export function libraryHolder(): string | null {
  return holder
}

/**
 * Runs `fn` holding the library. While another job holds it, refuses at
 * once with an Error naming that job (code `refused`).
 */
export async function holdLibrary<T>(label: string, fn: () => Promise<T> | T): Promise<T> {
  if (holder !== null) throw hostError(libraryBusyText(holder), 'refused')
  holder = label
  try {
    return await fn()
  } finally {
    holder = null
    const woken = waiters
    waiters = []
    for (const wake of woken) wake()
  }
}

/** Resolves once no job holds the library (at once when none does). */
export function waitLibraryFree(): Promise<void> {
  if (holder === null) return Promise.resolve()
  return new Promise((resolve) => waiters.push(resolve))
}
