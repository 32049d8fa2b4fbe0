// Viewing as a feature of the main window: the lightbox over the album view
// or the search results, and the slideshow. It offers the photo actions
// "open in the lightbox" and "play as a slideshow", answers the lightbox
// keys, and keeps an open lightbox in step with album work.
import { computed, shallowRef } from 'vue'
import type { FeatureModule, PhotoActionSet } from '../frame'
import type { PhotoRecord } from '../store'
import { useLightbox } from './useLightbox'

export interface ViewerOptions {
  /** The photo actions other features provide (notes, print, export). */
  actions: PhotoActionSet
  /** No other layer of the main window is open, so the lightbox may take its keys. */
  anyOverlayOpen: () => boolean
  openAddToAlbum: (photo: PhotoRecord) => void
  openDeletePhotos: (photo: PhotoRecord) => void
}

export interface SlideshowState {
  open: boolean
  photos: readonly PhotoRecord[]
  title: string
}

export function useViewer(options: ViewerOptions) {
  const lightbox = useLightbox<PhotoRecord>()
  const slideshow = shallowRef<SlideshowState>({ open: false, photos: [], title: '' })

  function startSlideshow(photos: PhotoRecord[], title: string) {
    if (!photos.length) return
    slideshow.value = { open: true, photos, title }
  }

  function closeSlideshow() {
    if (slideshow.value.open) slideshow.value = { ...slideshow.value, open: false }
  }

  function setIndex(value: unknown) {
    if (typeof value === 'number' && Number.isFinite(value)) lightbox.index.value = value
  }

  function stepLightbox(delta: -1 | 1) {
    if (delta < 0) lightbox.prev()
    else lightbox.next()
  }

  /** Album work while the lightbox is open: a move out closes it, other changes patch the listed photos. */
  function onMembershipChanged(updates: Map<number, number[]>, moved: boolean) {
    if (!lightbox.open.value) return
    if (moved) {
      lightbox.close()
      return
    }
    let changed = false
    const next = lightbox.photos.value.map((p) => {
      const ids = updates.get(p.id)
      if (!ids) return p
      changed = true
      return { ...p, albumIds: [...ids] }
    })
    if (changed) lightbox.photos.value = next
  }

  /** Deleted photos leave the list; an empty list closes the lightbox. */
  function onPhotosRemoved(ids: number[]) {
    if (!lightbox.photos.value.length) return
    const gone = new Set(ids)
    const shown = lightbox.activePhoto.value
    const rest = lightbox.photos.value.filter((p) => !gone.has(p.id))
    if (rest.length === lightbox.photos.value.length) return
    lightbox.photos.value = rest
    if (!rest.length) {
      lightbox.index.value = 0
      lightbox.close()
      return
    }
    const at = shown ? rest.findIndex((p) => p.id === shown.id) : -1
    lightbox.index.value = Math.min(at >= 0 ? at : lightbox.index.value, rest.length - 1)
  }

  function openNotes(photo: PhotoRecord) {
    lightbox.close()
    options.actions.provided.openNotes?.([photo], 'album')
  }

  const canNote = computed(() => options.actions.has('openNotes'))
  const canPrint = computed(() => options.actions.has('printPhotos'))
  const canExport = computed(() => options.actions.has('exportPhotos'))

  const feature: FeatureModule = {
    layers: {
      lightbox: { isOpen: () => lightbox.open.value, close: lightbox.close },
      slideshow: { isOpen: () => slideshow.value.open, close: closeSlideshow },
    },
    onAccountBoundary: () => {
      lightbox.close()
      lightbox.photos.value = []
      closeSlideshow()
    },
    onMembershipChanged,
    onPhotosRemoved,
    keys: {
      lightboxOpen: () => lightbox.open.value,
      lightboxStep: stepLightbox,
    },
    actions: {
      openLightbox: (photos, index) => lightbox.openWith(photos, index),
      startSlideshow,
    },
  }

  return {
    lightbox,
    slideshow,
    feature,
    options,
    setIndex,
    closeSlideshow,
    onMembershipChanged,
    onPhotosRemoved,
    openNotes,
    canNote,
    canPrint,
    canExport,
  }
}

export type Viewer = ReturnType<typeof useViewer>
