// Public face of photo notes: the workspace, the date field, the templates
// and the notes batch the main window owns.
export { default as PhotoEditor } from './PhotoEditor.vue'
export { default as DateField } from './DateField.vue'
export * from './notePresets'
export * from './notePresetStore'
export * from './notesBatch'
export { useNotesBatch, type NotesBatch, type NotesBatchDeps, type NotesWorkspaceApi, type TemplateUndoPhoto } from './useNotesBatch'
export { useNoteTemplates, type NoteTemplates, type NoteTemplatesDeps } from './useNoteTemplates'
export { useNotesFeature, type NotesFeature, type NotesFeatureDeps, type NotesWorkspace } from './useNotesFeature'
