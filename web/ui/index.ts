// Shared interface pieces of the page: menus, dialogs, the title bar, toasts,
// lazy tiles, byte sizes, keyboard helpers and stored choices. Every folder
// may use them; they use nothing of the page but the shell.
export { useDropdown, type DropdownApi, type DropdownOptions } from './useDropdown'
export { isComposingEnter, isTextEntryTarget } from './ime'
export { formatByteSize, formatBytesUC } from './format'
export { vLazyTile, isTileSeen, seenTiles, disconnectLazyTiles } from './lazyTiles'
export { showToast, clearToast, toast, TOAST_DURATION_MS, type ToastState } from './toast'
export { useSaveFlash, saveFlashDuration } from './saveFlash'
export { storedChoice, type StoredChoice } from './storedChoice'
export { themeMode, applyTheme, toggleTheme, THEME_STORAGE_KEY, type ThemeMode } from './theme'
export { TITLEBAR_HEIGHT, applyTitleBarOffset, titleBarShown } from './titleBar'
export { default as AppTitleBar } from './AppTitleBar.vue'
export { default as AppLogo } from './AppLogo.vue'
export { default as GlobalToast } from './GlobalToast.vue'
export { default as ConfirmDialog } from './ConfirmDialog.vue'
export { default as BusyCard } from './BusyCard.vue'
export { installDialogFocus, firstFocusTarget, tabbablesOf } from './dialogFocus'
export { encodeWebp } from './webpEncoder'
