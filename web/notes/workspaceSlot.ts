// The notes feature and its mounted workspace meet here. The workspace
// registers, for as long as it is mounted, what the feature may ask of it; the
// feature asks through the slot and gets nothing while no workspace exists.
import { getCurrentInstance, inject, onBeforeUnmount, type InjectionKey } from 'vue'
import type { NotesBatchView } from './notesBatch'

export interface NotesWorkspaceControl {
  /** steps the immersive view to the previous or next photo */
  step(delta: -1 | 1): void
  /** a save went through: the saved mark flashes and the selection clears */
  onSaved(): void
  /** shows the stored view of a restored batch */
  applySessionState(view: NotesBatchView): void
  /** makes the first of these photos the active one and shows it */
  focusPhotos(ids: readonly number[]): void
  /** the import menu's library entry */
  openLibraryPicker(): void
}

export interface NotesWorkspaceSlot {
  /** Registers the mounted workspace; the returned function removes it again. */
  register(control: NotesWorkspaceControl): () => void
  current(): NotesWorkspaceControl | null
}

export function createWorkspaceSlot(): NotesWorkspaceSlot {
  let current: NotesWorkspaceControl | null = null
  return {
    register(control) {
      current = control
      return () => {
        if (current === control) current = null
      }
    },
    current: () => current,
  }
}

export const NOTES_WORKSPACE: InjectionKey<NotesWorkspaceSlot> = Symbol('notesWorkspace')

/** Registers the calling workspace with the slot its view provides (none in a component test). */
export function useNotesWorkspaceSlot(control: NotesWorkspaceControl): void {
  if (!getCurrentInstance()) throw new Error('useNotesWorkspaceSlot belongs in a component setup')
  const slot = inject(NOTES_WORKSPACE, null)
  if (!slot) return
  onBeforeUnmount(slot.register(control))
}
