// What the photo menus can do with photos beyond browsing. Each feature
// provides its actions when it is installed; an action nobody provides is left
// out of the menus.
import { shallowReactive } from 'vue'
import type { PhotoRecord, PrintablePhoto } from '../store'

export type PhotoScope = 'album' | 'home'

export interface WorkshopOpenOptions {
  view: 'grid' | 'immersive'
  focusPhotoId?: number
}

export interface PhotoActions {
  /** the lightbox at `index` of the list */
  openLightbox(photos: readonly PhotoRecord[], index: number): void
  startSlideshow(photos: PhotoRecord[], title: string): void
  /** the notes workspace with several photos, or focused on one */
  openNotes(photos: PhotoRecord[], scope: PhotoScope): void
  /** true when the workshop took the photos */
  openWorkshop(photos: PhotoRecord[], opts: WorkshopOpenOptions): boolean | Promise<boolean>
  /** false when nothing printable was found */
  printPhotos(photos: readonly PrintablePhoto[], title: string): boolean | Promise<boolean>
  exportPhotos(photos: PhotoRecord[]): void
}

export type PhotoActionName = keyof PhotoActions

export interface PhotoActionSet {
  /** The provided actions; a missing one is not offered. */
  readonly provided: Readonly<Partial<PhotoActions>>
  has(name: PhotoActionName): boolean
  provide(actions: Partial<PhotoActions>): void
}

export function createPhotoActions(initial: Partial<PhotoActions> = {}): PhotoActionSet {
  const provided = shallowReactive<Partial<PhotoActions>>({})
  const set: PhotoActionSet = {
    provided,
    has: (name) => typeof provided[name] === 'function',
    provide(actions) {
      for (const [name, fn] of Object.entries(actions)) {
        if (typeof fn !== 'function') continue
        if (name in provided) throw new Error(`photo action "${name}" is provided twice`)
        ;(provided as Record<string, unknown>)[name] = fn
      }
    },
  }
  set.provide(initial)
  return set
}
