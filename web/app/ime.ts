/** An Enter that confirms an input-method candidate (WebKit reports key code 229 for it). */
export function isComposingEnter(e: { isComposing?: boolean; keyCode?: number }): boolean {
  return !!e.isComposing || e.keyCode === 229
}
