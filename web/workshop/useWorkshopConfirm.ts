// The workshop's one in-page question: up to three answers, each with its own
// value. A new question answers a pending one with its cancel value.
import { reactive } from 'vue'

export interface ConfirmOptions<T = boolean> {
  tone?: 'warning' | 'danger'
  title: string
  message: string
  detail?: string
  confirmText?: string
  cancelText?: string
  /** a third button when not empty */
  alternateText?: string
  confirmValue?: T
  cancelValue?: T
  alternateValue?: T
}

interface Shown {
  tone: 'warning' | 'danger'
  title: string
  message: string
  detail: string
  confirmText: string
  cancelText: string
  alternateText: string
}

export function useWorkshopConfirm() {
  const state = reactive<{ open: boolean } & Shown>({
    open: false,
    tone: 'warning',
    title: '',
    message: '',
    detail: '',
    confirmText: '确定',
    cancelText: '取消',
    alternateText: '',
  })
  let pending: { resolve: (v: unknown) => void; values: Record<'confirm' | 'cancel' | 'alternate', unknown> } | null = null

  function choose(which: 'confirm' | 'cancel' | 'alternate') {
    const p = pending
    pending = null
    state.open = false
    p?.resolve(p.values[which])
  }

  function confirmDialog<T = boolean>(o: ConfirmOptions<T>): Promise<T> {
    if (pending) choose('cancel')
    Object.assign(state, {
      open: true,
      tone: o.tone ?? 'warning',
      title: o.title,
      message: o.message,
      detail: o.detail ?? '',
      confirmText: o.confirmText ?? '确定',
      cancelText: o.cancelText ?? '取消',
      alternateText: o.alternateText ?? '',
    })
    return new Promise<T>((resolve) => {
      pending = {
        resolve: resolve as (v: unknown) => void,
        values: {
          confirm: 'confirmValue' in o ? o.confirmValue : true,
          cancel: 'cancelValue' in o ? o.cancelValue : false,
          alternate: 'alternateValue' in o ? o.alternateValue : null,
        },
      }
    })
  }

  /** Closes the question without answering it (an account boundary). */
  function close() {
    pending = null
    state.open = false
  }

  return { state, confirmDialog, choose, close }
}

