// The parts of a keyboard event the page's key handlers read, so that they can
// be driven by plain objects in tests.
export interface KeyLike {
  key: string
  ctrlKey?: boolean
  metaKey?: boolean
  shiftKey?: boolean
  altKey?: boolean
  isComposing?: boolean
  keyCode?: number
  target?: EventTarget | null
  preventDefault?(): void
}
