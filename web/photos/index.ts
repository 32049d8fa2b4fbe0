// The photo list floor: the list model (sorting, notes, sizes, stored sort and
// view choices), tile selection, the library snapshot, the grid and list views,
// the library picker, the sort and view toggles, and the date texts of notes.
export * from './photoList'
export * from './dateText'
export * from './tileSelection'
export * from './librarySnapshot'
export * from './libraryPicker'
export * from './dateText'
export { useDisplayUrl } from './useDisplayUrl'
export { default as SortDropdown } from './components/SortDropdown.vue'
export { default as ViewModeToggle } from './components/ViewModeToggle.vue'
export { default as PhotoTile } from './components/PhotoTile.vue'
export { default as PhotoListView } from './components/PhotoListView.vue'
export { default as PickerPhotoPreview } from './components/PickerPhotoPreview.vue'
export { default as LibraryPicker } from './components/LibraryPicker.vue'
