// Library maintenance jobs: backup and restore (the package format and the
// two runners), the library-folder move and the cleanup of unused originals.
export {
  referencedOriginalPaths,
  scanOrphanOriginals,
  originalsTotalBytes,
  deleteOrphanOriginals,
  ORPHAN_DELETE_BATCH,
  type OrphanScan,
  type OrphanDeleteProgress,
} from './orphanOriginals'
export {
  runDataMigration,
  checkLeftoverOldLibrary,
  removeLeftoverOldLibrary,
  readOnlyTargetError,
  scanFolderTree,
  checkMigrationTarget,
  removeFolderTree,
  pickNewLibraryFolder,
  formatBytes,
  DataMigrationError,
  DataMigrationCancelledError,
  MOVE_LOCK_LABEL,
  SAME_PLACE_TEXT,
  NESTED_TEXT,
  type MigrationPhase,
  type DataMigrationProgress,
  type DataMigrationResult,
  type FolderScan,
  type LeftoverOldLibrary,
} from './dataMigration'
export * from './backupPackage'
export { runBackup, pickBackupTarget, queryDiskSpace, backupToastText, type BackupResult, type BackupOptions, type BackupAccount } from './backupRunner'
export { runRestore, pickBackupSource, restoreToastText, type RestoreResult, type RestoreOptions } from './restoreRunner'
