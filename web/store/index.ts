// Public face of the catalogue, the library folder, original copies and thumbnails.
export * from './db'
export * from './accountScope'
export * from './accountMemory'
export * from './photoNotes'
export * from './libraryPath'
export * from './dataRootError'
export * from './libraryMarker'
export * from './dataRootConfig'
export * from './dataRoot'
export * from './movedTo'
export * from './originalPath'
export * from './originals'
export * from './fileNames'
export * from './libraryLock'
export {
  THUMB_MAX_EDGE,
  THUMB_QUALITY,
  THUMB_MIME,
  THUMB_VERSION,
  THUMB_ONLY_MAX_EDGE,
  fitThumbSize,
  makeThumbnailFromBytes,
  makeThumbnailFromDataUrl,
  makeThumbFields,
  type ThumbOptions,
} from './thumbnails'
export * from './imageSources'
export * from './photoThumbs'
export * from './albumCovers'
export * from './albumMembership'
export * from './albumRecords'
export * from './migration'
export { encodeCanvas, makeCanvas, blobHasType, type AnyCanvas } from './encodeCanvas'
export { createJobWorker, serveJobs, WorkerUnavailable, type JobWorker } from './jobWorker'
export { storableCopy, withFreshThumb } from './storableBlob'
// The page's one result shape, for the features that reach the host only through the store.
export { ok, fail, failureOf, attempt, isErrorCode, type Result, type Failure, type ErrorCode } from '../shell'
export * from './workshopSave'
export { choosePicture, extensionsOfTypes, PICTURE_EXTENSIONS, type ChosenPicture, type PictureChooserDeps } from './chosenPicture'
export { writeSessions, readSessions, type SessionWrite, type SessionsRead } from './sessionRecords'
