// Small shared definitions of the main window frame.

export type AppView = 'home' | 'editor' | 'tools' | 'about'
export const APP_VIEWS: readonly AppView[] = ['home', 'editor', 'tools', 'about']

export const LIBRARY_TITLE = 'Moravel总库'

/** Identity of the one cached workshop and notes instance: one per account. */
export function childMemoryKey(userId: number | null | undefined, accountKey: string | null | undefined): string {
  if (userId == null) return 'guest'
  return `user-${userId}:${accountKey ?? ''}`
}

/** The page flag that a print preview sets while it is open. */
export function isPrinting(): boolean {
  return !!(globalThis as { __moravelPrinting?: boolean }).__moravelPrinting
}
