// What the workshop hands the main window to store in the library, and the
// answer it gets back; the saver itself lives with the library writes (store).
export type {
  WorkshopAlbumMerge,
  WorkshopNewRecord,
  WorkshopOverwriteTarget,
  WorkshopSavePayload,
  WorkshopSaveRequest,
  WorkshopSaveResult,
} from '../store'
