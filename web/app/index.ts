// The main window: the frame around the features, the accounts and the views.
export { default as App } from './App.vue'
export { appVersion, useAppVersion, BUILD_VERSION } from './appVersion'
export { LOGIN_REQUIRED_TEXT } from './useAccounts'
export type { CurrentUser } from './accounts'
export type { AlbumKey, HomeNavigation } from './useNavigation'
export { installErrorLog } from './errorLog'
