// The notes feature and its mounted workspace meet here. The workspace
// registers, for as long as it is mounted, what the feature may ask of it; the
// feature asks through the slot and gets nothing while no workspace exists.
import type { InjectionKey } from 'vue'
import { createControlSlot, useControlSlot, type ControlSlot } from '../frame'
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

export type NotesWorkspaceSlot = ControlSlot<NotesWorkspaceControl>

export const createWorkspaceSlot = (): NotesWorkspaceSlot => createControlSlot<NotesWorkspaceControl>()

export const NOTES_WORKSPACE: InjectionKey<NotesWorkspaceSlot> = Symbol('notesWorkspace')

/** Registers the calling workspace with the slot its view provides (none in a component test). */
export function useNotesWorkspaceSlot(control: NotesWorkspaceControl): void {
  useControlSlot(NOTES_WORKSPACE, control)
}
