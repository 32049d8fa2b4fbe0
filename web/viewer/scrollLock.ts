// Hides the page's scroll bar while a full-window view is open.

export function useScrollLock() {
  let locked = false
  return {
    lock() {
      if (locked || typeof document === 'undefined') return
      locked = true
      document.body.style.overflow = 'hidden'
    },
    unlock() {
      if (!locked || typeof document === 'undefined') return
      locked = false
      document.body.style.overflow = ''
    },
  }
}
