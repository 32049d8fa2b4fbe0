// The views of the main window and small shared definitions of the frame.

export type AppView = 'home' | 'notes' | 'workshop' | 'about'
export const APP_VIEWS: readonly AppView[] = ['home', 'notes', 'workshop', 'about']

/** The notes view (照片备注) and the image workshop (图像处理). */
export const NOTES_VIEW = 'notes' satisfies AppView
export const WORKSHOP_VIEW = 'workshop' satisfies AppView

/** Names the views had before, as they may still stand in stored data. */
const FORMER_VIEW_NAMES: Readonly<Record<string, AppView>> = { editor: 'notes', tools: 'workshop' }

/** A stored view name, its former spelling included; null when it names no view. */
export function viewFromStored(value: unknown): AppView | null {
  if (typeof value !== 'string') return null
  if ((APP_VIEWS as readonly string[]).includes(value)) return value as AppView
  return FORMER_VIEW_NAMES[value] ?? null
}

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
