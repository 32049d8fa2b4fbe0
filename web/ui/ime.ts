// Keyboard helpers for text entry: input-method candidates and text fields.

/** An Enter that confirms an input-method candidate (WebKit reports key code 229 for it). */
export function isComposingEnter(e: { isComposing?: boolean; keyCode?: number }): boolean {
  return !!e.isComposing || e.keyCode === 229
}

/** A text field or an editable element, where keys belong to the text. */
export function isTextEntryTarget(target: unknown): boolean {
  const el = target as { tagName?: string; isContentEditable?: boolean; closest?: (s: string) => unknown } | null
  if (!el || typeof el !== 'object') return false
  const tag = typeof el.tagName === 'string' ? el.tagName.toUpperCase() : ''
  if (tag === 'INPUT' || tag === 'TEXTAREA') return true
  if (el.isContentEditable) return true
  return typeof el.closest === 'function' && !!el.closest('[contenteditable="true"], [contenteditable=""]')
}
