// Photo notes as the main window carries them: the note templates, the notes
// batch with its memory, and what the workspace's events do. The workspace
// registers itself in the feature's slot (see NotesView) while it is mounted.
import { computed, watch } from 'vue'
import type { FeatureModule, PhotoActions, PhotoScope } from '../frame'
import type { AlbumRecord, PhotoRecord } from '../store'
import type { NotesBatchView } from './notesBatch'
import { useNotesBatch } from './useNotesBatch'
import { useNoteTemplates } from './useNoteTemplates'
import { createWorkspaceSlot } from './workspaceSlot'

export interface NotesFeatureDeps {
  currentUserId(): number | null
  currentAccountKey(): string
  requireLogin(): boolean
  toast(message: string): void
  albums(): readonly AlbumRecord[]
  /** The account's library snapshot (empty until loaded). */
  librarySnapshot(): readonly PhotoRecord[]
  refreshLibrary(): Promise<unknown> | void
  /** Reloads the albums and the snapshot (the library picker opens). */
  refreshAlbumsAndLibrary(): Promise<unknown> | void
  reloadOpenAlbum(): Promise<void> | void
  /** Switches to the notes view, closes the album overlay and clears the library selection. */
  showNotesView(): void
  clearLibrarySelection(): void
  clearSearch?(): void
  openLogin(): void
  importing(): boolean
  addToAlbum?(ids: number[]): void
  /** The photo actions other features provide (export, workshop, printing); a missing one is not offered. */
  actions(): Readonly<Partial<PhotoActions>>
}

export function useNotesFeature(deps: NotesFeatureDeps) {
  const workspace = createWorkspaceSlot()
  const templates = useNoteTemplates(deps)
  const notes = useNotesBatch({
    ...deps,
    librarySnapshot: () => deps.librarySnapshot(),
    refreshLibrary: async () => {
      await deps.refreshLibrary()
    },
    workspace: workspace.current,
    recordNoteHistory: templates.recordNoteHistory,
  })

  watch(
    () => deps.librarySnapshot(),
    (list) => templates.pruneHistory(list),
  )

  function onAccountBoundary() {
    notes.resetForAccountBoundary()
    templates.resetTemplates()
  }

  async function onAccountLoad() {
    templates.loadTemplates()
    if (deps.currentUserId() !== null) await notes.restoreNotesBatch()
  }

  /** The photo menus' notes action: one photo alone, or several as a batch. */
  function openNotes(photos: PhotoRecord[], scope: PhotoScope) {
    if (photos.length === 1) notes.openNotesForPhoto(photos[0], { clearSearch: scope === 'home' })
    else notes.openNotesFor(photos)
  }

  const feature: FeatureModule = {
    onAccountBoundary,
    onAccountLoad,
    // Photos deleted from the library leave the batch; an album's own removal keeps them.
    onPhotosRemoved: (ids, full) => {
      if (full) notes.dropDeletedFromNotesBatch(ids)
    },
    onMembershipChanged: (updates) => notes.updateNotesBatchAlbums(updates),
    // Entering the notes view brings back a stored batch and its view.
    onViewEntered: (view) => {
      if (view === 'notes') void notes.onNotesViewShown()
    },
    actions: { openNotes },
  }

  /** The notes view's import menu: its library entry opens the workspace's picker. */
  function openLibraryPicker() {
    workspace.current()?.openLibraryPicker()
  }

  const workspaceProps = computed(() => ({
    photos: notes.batch.value,
    albums: deps.albums(),
    userId: deps.currentUserId(),
    libraryPhotos: deps.librarySnapshot(),
    notePresets: templates.notePresets.value,
    customPresets: templates.customPresets.value,
    focusPhotoId: notes.focusPhotoId.value,
    importing: deps.importing(),
    restoring: notes.restoring.value,
    print: deps.actions().printPhotos ?? null,
    canExport: !!deps.actions().exportPhotos,
    canProcess: !!deps.actions().openWorkshop,
  }))

  const workspaceEvents = {
    onSaveNote: (p: Parameters<typeof notes.saveNote>[0]) => void notes.saveNote(p),
    onSaveBatch: (p: Parameters<typeof notes.saveNotesBatch>[0]) => void notes.saveNotesBatch(p),
    onRestoreNotes: (p: Parameters<typeof notes.undoTemplateUse>[0]) => void notes.undoTemplateUse(p),
    onCreatePreset: templates.createCustomTemplate,
    onDeletePreset: templates.deleteCustomTemplate,
    onRemove: notes.removeFromNotesBatch,
    onClear: notes.clearNotesBatch,
    onStateChange: (view: NotesBatchView) => notes.onNotesStateChange(view),
    onLibraryImport: (list: number[]) => void notes.addLibraryPhotosToNotesBatch(list),
    onMove: (p: { ids: number[] }) => deps.addToAlbum?.(p.ids),
    onDownload: (p: { photo: PhotoRecord }) => deps.actions().exportPhotos?.([p.photo]),
    onImageProcess: (photos: PhotoRecord[], id: number | null) =>
      void deps.actions().openWorkshop?.(photos, { view: 'immersive', focusPhotoId: id ?? undefined }),
    onRequestLogin: () => deps.openLogin(),
    onRequestLibraryRefresh: () => void deps.refreshAlbumsAndLibrary(),
    onToast: (m: string) => deps.toast(m),
  }

  return { feature, templates, notes, workspace, workspaceProps, workspaceEvents, openLibraryPicker }
}

export type NotesFeature = ReturnType<typeof useNotesFeature>
