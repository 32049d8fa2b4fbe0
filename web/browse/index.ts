// Public face of browsing and organising: the photo list model, tile
// selection, the library snapshot, the album view and dialogs, and the shared
// list widgets.
import './browse.css'

export * from './photoList'
export * from './tileSelection'
export * from './librarySnapshot'
export * from './albumView'
export * from './albumOps'
export * from './albumDialogs'
export * from './mainSelection'
export * from './libraryPicker'
export { useDropdown, type DropdownApi, type DropdownOptions } from './useDropdown'
export { useBrowse, type Browse, type BrowseHooks, type BrowseOptions, type ContextAction } from './useBrowse'
export { default as SortDropdown } from './components/SortDropdown.vue'
export { default as ViewModeToggle } from './components/ViewModeToggle.vue'
export { default as PhotoListView } from './components/PhotoListView.vue'
export { default as PickerPhotoPreview } from './components/PickerPhotoPreview.vue'
export { default as LibraryPicker } from './components/LibraryPicker.vue'
export { default as HomeDashboard } from './components/HomeDashboard.vue'
export { default as AlbumOverlay } from './components/AlbumOverlay.vue'
export { default as TileContextMenu } from './components/TileContextMenu.vue'
export { default as AlbumDialogs } from './components/AlbumDialogs.vue'
