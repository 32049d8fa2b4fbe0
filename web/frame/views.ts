// The views of the main window and small shared definitions of the frame.

export type AppView = 'home' | 'notes' | 'workshop' | 'about'

/** The notes view (照片备注) and the image workshop (图像处理). */
export const NOTES_VIEW = 'notes' satisfies AppView
export const WORKSHOP_VIEW = 'workshop' satisfies AppView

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
