// The main window's one-slot toast: a new message replaces the shown one and
// restarts its timer.
import { reactive } from 'vue'

export const TOAST_DURATION_MS = 3000

export interface ToastState {
  visible: boolean
  message: string
}

export const toast = reactive<ToastState>({ visible: false, message: '' })
let toastTimer: ReturnType<typeof setTimeout> | null = null

export function showToast(message?: unknown): void {
  toast.message = message == null ? '' : String(message)
  toast.visible = true
  if (toastTimer !== null) clearTimeout(toastTimer)
  toastTimer = setTimeout(() => {
    toastTimer = null
    toast.visible = false
  }, TOAST_DURATION_MS)
}

/** Cancels the pending timer and hides the toast (the main window going away). */
export function clearToast(): void {
  if (toastTimer !== null) clearTimeout(toastTimer)
  toastTimer = null
  toast.visible = false
}
