// The way into import and export: the main window's two features, the import
// menu, and what the workshop shares with them (folder scan, path and
// export-name helpers, the native clash question).
export { IMPORT_MENU_ITEMS, IMPORT_SOURCE, MAX_IMPORT_FILES, type ImportMenuItem } from './importConstants'
export { baseNameOf, imageMimeFromPath } from './pathHelpers'
export { scanImageFolders, type FolderScanResult } from './folderScan'
export { copyNameOf, imageSaveFilters, MAX_COPY_NUMBER, TOO_MANY_COPIES_TEXT, type OverwriteAnswer } from './exportNames'
export { useImportFlows, type ImportFlowDeps, type NotesBatchAccess } from './useImportFlows'
export { confirmOverwriteNative, useExportFlows } from './useExportFlows'
export { default as ImportDropdown } from './ImportDropdown.vue'
export { default as ImportLayers } from './ImportLayers.vue'
export { default as ExportConflictDialog } from './ExportConflictDialog.vue'
