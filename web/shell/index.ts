// The page's one module that talks to the desktop host.
export { invoke, listen, errorText, errorCode, hostError, type MoravelHostBridge } from './host'
export { ok, fail, failureOf, attempt, isErrorCode, HOST_ERROR_CODES, type Result, type Failure, type ErrorCode, type HostErrorCode } from './result'
export {
  prepareDataRoot,
  acceptDataRoot,
  recordMoveTarget,
  inspectDataRoot,
  diskSpace,
  printSystem,
  ackCloseRequest,
  quitApp,
  type DataRootInfo,
  type DataRootLook,
  type DataRootProblem,
  type LookedAtMarker,
  type MarkerFault,
  type LibraryDecision,
  type LibraryOutcome,
  type DiskSpaceInfo,
} from './commands'
export {
  byteUrl,
  readBytes,
  writeBytes,
  readText,
  writeText,
  exists,
  stat,
  lstat,
  mkdir,
  readDir,
  copyFile,
  rename,
  remove,
  type FileStat,
  type DirEntry,
} from './fs'
export { openFiles, openFolder, saveFile, askQuestion, type FileFilter, type QuestionButtons } from './dialog'
export {
  appLocalDataDir,
  appConfigDir,
  appDataDir,
  appCacheDir,
  executableDir,
  documentDir,
  homeDir,
  join,
  readableName,
} from './path'
export {
  minimizeWindow,
  toggleMaximizeWindow,
  startDragging,
  closeWindow,
  isMaximized,
  setWindowTheme,
  onWindowResized,
  type WindowSize,
} from './window'
export { getAppVersion, takeReloadedAfterCrash } from './app'
export { ingestFiles, thumbnailFile, INGEST_CHUNK, type IngestResult, type FileThumbnail } from './ingest'
export {
  workshopIntake,
  isHostCopyUrl,
  intakeBytes,
  displayCopy,
  holdWorkshopCopies,
  storeBytes,
  type IntakeItem,
  type IntakeJob,
  type DisplayCopy,
} from './pixels'
export { readClipboardImage } from './clipboard'
export { copyFiles, syncPaths, pathRelation, type CopyPair, type CopyResult, type PathRelation } from './maintenance'
