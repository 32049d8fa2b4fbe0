// How the user centre speaks: a message in the main window (or its own
// toast when nobody there listens) and its one prompt, answered once.
import { reactive } from 'vue'

const OWN_TOAST_MS = 3000

export interface PromptOptions {
  title?: string
  message?: string
  warning?: string
  confirmText?: string
  cancelText?: string
}

export interface PromptState {
  open: boolean
  title: string
  message: string
  warning: string
  confirmText: string
  cancelText: string
}

/** `toast` shows a message in the main window; false when nobody listens there. */
export function useCentreFeedback(toast: (text: string) => boolean) {
  const ownToast = reactive({ text: '', visible: false })
  let toastTimer: ReturnType<typeof setTimeout> | null = null

  function showUserCenterToast(text: string) {
    if (!text) return
    if (toast(text)) return
    ownToast.text = text
    ownToast.visible = true
    if (toastTimer) clearTimeout(toastTimer)
    toastTimer = setTimeout(() => {
      toastTimer = null
      ownToast.visible = false
    }, OWN_TOAST_MS)
  }

  const prompt = reactive<PromptState>({ open: false, title: '确认', message: '', warning: '', confirmText: '清理', cancelText: '取消' })
  let pendingAnswer: ((v: boolean) => void) | null = null

  function answerPrompt(value: boolean) {
    const answer = pendingAnswer
    pendingAnswer = null
    prompt.open = false
    answer?.(value)
  }

  /** Opens the prompt; a prompt still open is answered false first. */
  function userCenterConfirm(opts: PromptOptions = {}): Promise<boolean> {
    if (pendingAnswer) answerPrompt(false)
    prompt.title = opts.title || '确认'
    prompt.message = opts.message ?? ''
    prompt.warning = opts.warning ?? ''
    prompt.confirmText = opts.confirmText || '清理'
    prompt.cancelText = opts.cancelText || '取消'
    prompt.open = true
    return new Promise((resolve) => {
      pendingAnswer = resolve
    })
  }

  function dispose() {
    if (pendingAnswer) answerPrompt(false)
    if (toastTimer) clearTimeout(toastTimer)
    toastTimer = null
  }

  return { ownToast, prompt, showUserCenterToast, userCenterConfirm, answerPrompt, dispose }
}
