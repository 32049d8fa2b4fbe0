// Layers of the main window and the order in which Escape closes them. Each
// feature registers its layers with App; the fixed order below decides which
// open layer is the topmost one for Escape.

export const ESCAPE_ORDER = [
  'importBusy', // swallowed: the key does nothing while an import runs
  'exportFileExists',
  'tileMenu',
  'importAlbumChoice',
  'homeImportPicker',
  'albumImportPicker',
  'dangerConfirm',
  'addMoveDialog',
  'duplicatesPrompt',
  'exitDialog',
  'authDialog',
  'logoutConfirm',
  'deleteAlbum',
  'deletePhotos',
  'editAlbum',
  'newAlbum',
  'importSummary',
  'importClassify',
  'filterMenu',
  'lightbox',
  'albumOverlay',
] as const

/** Layers that have their own key handling and no place in the Escape order. */
export const SELF_KEYED_LAYERS = ['slideshow', 'userCenter'] as const

export type EscapeLayerName = (typeof ESCAPE_ORDER)[number]
export type LayerName = EscapeLayerName | (typeof SELF_KEYED_LAYERS)[number]

/** Layers that make `anyOverlayOpen` true (busy overlays, the file question, the filter menu, the lightbox and the album overlay do not). */
export const OVERLAY_LAYERS: ReadonlySet<LayerName> = new Set<LayerName>([
  'slideshow',
  'userCenter',
  'tileMenu',
  'homeImportPicker',
  'albumImportPicker',
  'authDialog',
  'logoutConfirm',
  'duplicatesPrompt',
  'exitDialog',
  'deletePhotos',
  'deleteAlbum',
  'dangerConfirm',
  'newAlbum',
  'importAlbumChoice',
  'importClassify',
  'importSummary',
  'addMoveDialog',
  'editAlbum',
])

export interface LayerEntry {
  isOpen: () => boolean
  /** What Escape does to the layer when it is the topmost open one. */
  close: () => void
}

export interface LayerRegistry {
  register(name: LayerName, entry: LayerEntry): () => void
  closeTopmostLayer(): boolean
  anyOverlayOpen(): boolean
  isOpen(name: LayerName): boolean
}

export function createLayerRegistry(): LayerRegistry {
  const entries = new Map<LayerName, LayerEntry>()
  const isOpen = (name: LayerName) => {
    const e = entries.get(name)
    return !!e && !!e.isOpen()
  }
  return {
    register(name, entry) {
      entries.set(name, entry)
      return () => {
        if (entries.get(name) === entry) entries.delete(name)
      }
    },
    closeTopmostLayer() {
      for (const name of ESCAPE_ORDER) {
        const e = entries.get(name)
        if (e && e.isOpen()) {
          e.close()
          return true
        }
      }
      return false
    },
    anyOverlayOpen() {
      for (const name of OVERLAY_LAYERS) if (isOpen(name)) return true
      return false
    },
    isOpen,
  }
}
