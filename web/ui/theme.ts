// Colour theme of the page: chosen before the first paint by the inline script
// of index.html, taken over here, switched from the sidebar and remembered.
import { ref } from 'vue'
import { storedChoice } from './storedChoice'

export type ThemeMode = 'light' | 'dark'
export const THEME_STORAGE_KEY = 'moravel-theme'

export function isThemeMode(value: unknown): value is ThemeMode {
  return value === 'light' || value === 'dark'
}

function rootElement(): HTMLElement | null {
  return typeof document !== 'undefined' ? document.documentElement : null
}

/** The stored text as it stands: an invalid value is judged with the root's attribute. */
const storedTheme = storedChoice<string | null>(THEME_STORAGE_KEY, (raw) => raw, null)

/** The root's attribute when valid, else the stored value when valid, else "light". */
export function resolveInitialTheme(rootAttr: unknown, stored: unknown): ThemeMode {
  if (isThemeMode(rootAttr)) return rootAttr
  if (isThemeMode(stored)) return stored
  return 'light'
}

export function toggledTheme(mode: unknown): ThemeMode {
  return mode === 'dark' ? 'light' : 'dark'
}

export const themeMode = ref<ThemeMode>(
  resolveInitialTheme(rootElement()?.getAttribute('data-theme'), storedTheme.read()),
)

{
  const root = rootElement()
  if (root && root.getAttribute('data-theme') !== themeMode.value) root.setAttribute('data-theme', themeMode.value)
}

export function applyTheme(mode: unknown): void {
  const next: ThemeMode = isThemeMode(mode) ? mode : 'light'
  themeMode.value = next
  rootElement()?.setAttribute('data-theme', next)
  storedTheme.write(next)
}

export function toggleTheme(): void {
  applyTheme(toggledTheme(themeMode.value))
}
