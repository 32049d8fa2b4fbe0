// Backup and restore of an account: the package format, the two runners,
// and their start from the window with progress and cancel.
export * from './backupPackage'
export { runBackup, pickBackupTarget, queryDiskSpace, backupToastText, type BackupResult, type BackupOptions, type BackupAccount } from './backupRunner'
export { runRestore, pickBackupSource, restoreToastText, type RestoreResult, type RestoreOptions } from './restoreRunner'
export { useMaintenanceJobs, type MaintenanceJobState, type MaintenanceJobKind } from './useMaintenanceJobs'
export { default as MaintenanceOverlay } from './MaintenanceOverlay.vue'
