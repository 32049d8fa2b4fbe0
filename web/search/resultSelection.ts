// What the results grid needs of the main window's selection and tile menu.
import type { Ref } from 'vue'
import type { PhotoRecord } from '../store'

export interface ResultSelection {
  /** ids of the selected photos, as text */
  selectedSet: Readonly<Ref<ReadonlySet<string>>>
  marqueeVisible: Readonly<Ref<boolean>>
  marqueeStyle: Readonly<Ref<Record<string, string>>>
  onTileClick(photo: PhotoRecord, e: MouseEvent): void
  openContextMenu(e: MouseEvent, photo: PhotoRecord): void
  openLightbox(photo: PhotoRecord): void
  /** a press on empty space starts the rubber band */
  onPointerDown(e: PointerEvent): void
}
