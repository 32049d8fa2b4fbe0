// Library maintenance jobs: backup and restore (the package format and the
// two runners), the library-folder move and the cleanup of unused originals.
// Each job answers a Result: its value, or a failure whose message the user
// reads (`canceled` when the user stopped it).
export { scanOrphanOriginals, originalsTotalBytes, findUnusedOriginals, removeUnusedOriginals, type OrphanScan } from './orphanOriginals'
export {
  runDataMigration,
  checkLeftoverOldLibrary,
  removeLeftoverOldLibrary,
  pickNewLibraryFolder,
  SAME_PLACE_TEXT,
  NESTED_TEXT,
  type MigrationPhase,
  type DataMigrationProgress,
  type DataMigrationResult,
  type LeftoverOldLibrary,
} from './dataMigration'
export { runBackup, pickBackupTarget, type BackupResult, type BackupOptions } from './backupRunner'
export { runRestore, pickBackupSource, type RestoreResult, type RestoreOptions } from './restoreRunner'
export type { BackupProgress, RestoreProgress } from './backupPackage'
