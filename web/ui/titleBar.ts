// Whether the page draws its own title bar, and the offset every full-window
// screen leaves for it.
export const TITLEBAR_HEIGHT = '40px'

interface HostBridge {
  customTitleBar?: unknown
}

/** The window has no native decorations only inside the desktop shell that says so. */
export function titleBarShown(): boolean {
  const host = (globalThis as { window?: { __MORAVEL_HOST__?: HostBridge } }).window?.__MORAVEL_HOST__
  return host?.customTitleBar === true
}

/** Sets `--titlebar-h` on the root element when the bar is drawn; answers whether it is. */
export function applyTitleBarOffset(): boolean {
  const shown = titleBarShown()
  if (shown && typeof document !== 'undefined') {
    document.documentElement.style.setProperty('--titlebar-h', TITLEBAR_HEIGHT)
  }
  return shown
}
