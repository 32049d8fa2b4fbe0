// Keyboard focus of modal dialogs (elements marked aria-modal="true"): when
// one opens, its first field takes focus, or its primary button when it has no
// field; Tab and Shift+Tab stay inside the topmost open one; when it closes,
// focus goes back where it was before it opened.

export const MODAL_SELECTOR = '[aria-modal="true"]'
const FIELD_SELECTOR =
  'input:not([type="hidden"]):not([type="checkbox"]):not([type="radio"]):not([type="file"]):not([disabled]):not([readonly]), textarea:not([disabled]):not([readonly]), select:not([disabled])'
const PRIMARY_SELECTOR =
  'button.btn-primary:not([disabled]), button.is-primary:not([disabled]), button.gd-btn-primary:not([disabled]), button[type="submit"]:not([disabled])'
const TABBABLE_SELECTOR =
  'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])'

function shown(el: Element): boolean {
  if (el.closest('[hidden], [inert]')) return false
  const view = el.ownerDocument?.defaultView
  for (let node: Element | null = el; node; node = node.parentElement) {
    const style = view?.getComputedStyle?.(node)
    if (style && (style.display === 'none' || style.visibility === 'hidden')) return false
  }
  return true
}

function all(dialog: Element, selector: string): HTMLElement[] {
  return Array.from(dialog.querySelectorAll<HTMLElement>(selector)).filter(shown)
}

/** The elements Tab walks through inside a dialog, in document order. */
export function tabbablesOf(dialog: Element): HTMLElement[] {
  return all(dialog, TABBABLE_SELECTOR).filter((el) => el.tabIndex >= 0)
}

/** Where focus goes when a dialog opens: its first field, else its primary button, else its first control. */
export function firstFocusTarget(dialog: HTMLElement): HTMLElement {
  return all(dialog, FIELD_SELECTOR)[0] ?? all(dialog, PRIMARY_SELECTOR)[0] ?? tabbablesOf(dialog)[0] ?? dialog
}

function focus(el: HTMLElement) {
  if (el.tabIndex < 0 && !el.hasAttribute('tabindex')) el.setAttribute('tabindex', '-1')
  el.focus({ preventScroll: true })
}

interface OpenDialog {
  el: HTMLElement
  returnTo: Element | null
}

/** Watches the document for modal dialogs; returns the function that stops watching. */
export function installDialogFocus(doc: Document = document): () => void {
  const view = doc.defaultView
  if (!view || typeof view.MutationObserver !== 'function') return () => {}
  const open: OpenDialog[] = []

  function sync(candidates: Iterable<HTMLElement>) {
    // Closed dialogs leave the stack; focus goes back to where it was.
    for (let i = open.length - 1; i >= 0; i--) {
      const entry = open[i]
      if (entry.el.isConnected && entry.el.matches(MODAL_SELECTOR)) continue
      open.splice(i, 1)
      const active = doc.activeElement
      const focusLost = !active || active === doc.body || !active.isConnected || entry.el.contains(active)
      if (!focusLost) continue
      const back = entry.returnTo as HTMLElement | null
      const top = open[open.length - 1]
      if (back && back.isConnected && typeof back.focus === 'function' && (!top || top.el.contains(back))) back.focus({ preventScroll: true })
      else if (top) focus(firstFocusTarget(top.el))
    }
    // Newly opened dialogs take focus.
    for (const el of candidates) {
      if (!el.isConnected || !el.matches(MODAL_SELECTOR) || open.some((o) => o.el === el)) continue
      open.push({ el, returnTo: doc.activeElement })
      if (!el.contains(doc.activeElement)) focus(firstFocusTarget(el))
    }
  }

  function onKeydown(e: KeyboardEvent) {
    if (e.key !== 'Tab' || e.altKey || e.ctrlKey || e.metaKey) return
    const top = open[open.length - 1]
    if (!top || !top.el.isConnected) return
    const list = tabbablesOf(top.el)
    const active = doc.activeElement as HTMLElement | null
    const inside = !!active && top.el.contains(active)
    if (!list.length) {
      e.preventDefault()
      focus(top.el)
      return
    }
    const first = list[0]
    const last = list[list.length - 1]
    if (!inside) {
      e.preventDefault()
      ;(e.shiftKey ? last : first).focus()
    } else if (e.shiftKey && (active === first || active === top.el)) {
      e.preventDefault()
      last.focus()
    } else if (!e.shiftKey && active === last) {
      e.preventDefault()
      first.focus()
    }
  }

  /** Only added subtrees are searched, so long tile lists cost little. */
  function onMutations(records: MutationRecord[]) {
    const candidates: HTMLElement[] = []
    for (const r of records) {
      if (r.type === 'attributes') candidates.push(r.target as HTMLElement)
      for (const node of Array.from(r.addedNodes)) {
        if (node.nodeType !== 1) continue
        const el = node as HTMLElement
        if (el.matches(MODAL_SELECTOR)) candidates.push(el)
        candidates.push(...Array.from(el.querySelectorAll<HTMLElement>(MODAL_SELECTOR)))
      }
    }
    sync(candidates)
  }

  const observer = new view.MutationObserver(onMutations)
  observer.observe(doc.body ?? doc.documentElement, { childList: true, subtree: true, attributes: true, attributeFilter: ['aria-modal'] })
  doc.addEventListener('keydown', onKeydown, true)
  sync(Array.from(doc.querySelectorAll<HTMLElement>(MODAL_SELECTOR)))
  return () => {
    observer.disconnect()
    doc.removeEventListener('keydown', onKeydown, true)
  }
}
