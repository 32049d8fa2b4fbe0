// Public face of photo notes: the notes view the main window places and the
// feature that carries the notes batch, the note templates and the
// workspace's events.
export { default as NotesView } from './NotesView.vue'
export { useNotesFeature, type NotesFeature, type NotesFeatureDeps } from './useNotesFeature'
export type { NotesWorkspaceControl } from './workspaceSlot'
