// Controls of the page-drawn title bar.
import { call, listen } from './host'

export interface WindowSize {
  width: number
  height: number
  maximized: boolean
}

export async function minimizeWindow(): Promise<void> {
  await call<null>('plugin:window|minimize')
}
export async function toggleMaximizeWindow(): Promise<void> {
  await call<null>('plugin:window|toggle_maximize')
}
/** Moves the window with the pointer; call it from the pointer press. */
export async function startDragging(): Promise<void> {
  await call<null>('plugin:window|start_dragging')
}
/** A close request, like Alt+F4: the host starts its close handshake. */
export async function closeWindow(): Promise<void> {
  await call<null>('plugin:window|close')
}
export function isMaximized(): Promise<boolean> {
  return call<boolean>('plugin:window|is_maximized')
}
/** null follows the system's choice. */
export async function setWindowTheme(theme: 'light' | 'dark' | null): Promise<void> {
  await call<null>('plugin:window|set_theme', { theme })
}
export function onWindowResized(handler: (s: WindowSize) => void): Promise<() => void> {
  return listen<WindowSize>('window:resized', handler)
}
