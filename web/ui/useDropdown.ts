// Open/close behaviour shared by every drop-down menu: a press outside, Escape,
// scrolling, resizing or the window losing focus closes it.
import { onBeforeUnmount, readonly, ref } from 'vue'
import { useOutsideClick } from './useOutsideClick'

export interface DropdownOptions {
  canOpen?: () => boolean
  onOpen?: () => void
  onClose?: () => void
}

export function useDropdown(options: DropdownOptions = {}) {
  const open = ref(false)
  const rootRef = ref<HTMLElement | null>(null)
  let listening = false

  const outside = useOutsideClick(() => rootRef.value, () => close())
  const onKey = (e: KeyboardEvent) => {
    if (e.key !== 'Escape') return
    e.preventDefault()
    e.stopPropagation()
    close()
  }
  const onAnyClose = () => close()

  function listen(on: boolean) {
    if (typeof window === 'undefined' || on === listening) return
    const m = on ? 'addEventListener' : 'removeEventListener'
    outside.listen(on)
    window[m]('keydown', onKey as EventListener, true)
    window[m]('scroll', onAnyClose, true)
    window[m]('resize', onAnyClose)
    window[m]('blur', onAnyClose)
    listening = on
  }

  function openMenu() {
    if (open.value) return
    if (options.canOpen && options.canOpen() === false) return
    open.value = true
    listen(true)
    options.onOpen?.()
  }
  function close() {
    if (!open.value) return
    open.value = false
    listen(false)
    options.onClose?.()
  }
  function toggle() {
    if (open.value) close()
    else openMenu()
  }

  onBeforeUnmount(() => {
    listen(false)
    open.value = false
  })

  return { open, isOpen: readonly(open), rootRef, toggle, openMenu, close }
}

export type DropdownApi = ReturnType<typeof useDropdown>
