// Public face of photo notes: the notes view the main window places, the
// feature that carries the batch and the templates, and the date field.
export { default as NotesView } from './NotesView.vue'
export { default as DateField } from './DateField.vue'
export * from './notePresets'
export * from './notePresetStore'
export * from './notesBatch'
export { useNotesBatch, type NotesBatch, type NotesBatchDeps, type TemplateUndoPhoto } from './useNotesBatch'
export { useNoteTemplates, type NoteTemplates, type NoteTemplatesDeps } from './useNoteTemplates'
export { useNotesFeature, type NotesFeature, type NotesFeatureDeps } from './useNotesFeature'
export type { NotesWorkspaceControl } from './workspaceSlot'
