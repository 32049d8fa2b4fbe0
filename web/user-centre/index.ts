// The user centre: the account button, its menu, the account settings dialog
// and the maintenance jobs started from it.
export { default as UserCenter } from './UserCenter.vue'
export { formatBytesUC } from './ucFormat'
export type { PasswordChangeOutcome } from './passwordForm'
