// What the main window hands the import flows, and the few steps all of them
// share: who is signed in, which album is open, and refreshing the views.
import type { Ref } from 'vue'
import { appDb, type AlbumRecord, type AppDb, type PhotoRecord } from '../store'
import type { ImportPipelineDeps } from './importPipeline'
import { albumNameOf } from './importTexts'

export type AlbumKey = number | 'all'

/** The notes view's batch of photos, as the import flows append to it. */
export interface NotesBatchAccess {
  get(): PhotoRecord[]
  set(list: PhotoRecord[]): void
  persist(): Promise<void> | void
}

export interface ImportFlowDeps {
  /** the catalogue; the page's own database unless a test gives another */
  db?: AppDb
  currentUserId(): number | null
  activeView: Ref<string>
  openAlbumId: Ref<AlbumKey>
  albumOverlayOpen(): boolean
  albums(): readonly AlbumRecord[]
  requireLogin(): boolean
  showToast(message: string): void
  clearSelection(): void
  /** Reloads one album's photos ("all" for the library) and shows them in the album view. */
  reloadAlbumPhotos(albumId: AlbumKey): Promise<void>
  loadAlbums(): Promise<void>
  refreshLibrary(options?: { force?: boolean }): Promise<unknown>
  /** Switches to the home view; an open album view is closed unless `keepAlbumView`. */
  showHome(keepAlbumView: boolean): void
  /** Opens the create-album dialog; an album it creates is ticked in the classify dialog. */
  openCreateAlbum(): void
  /** Marks photos so their tiles show the image at once. */
  markFresh?(ids: number[]): void
  notes?: NotesBatchAccess
  /** Lets the page paint between photos. */
  yieldToPage?(): Promise<void>
  /** Stands in for parts of the import engine (the catalogue table, host reads, hashing, thumbnails) in tests. */
  engine?: Partial<ImportPipelineDeps>
}

export interface FlowContext {
  deps: ImportFlowDeps & { db: AppDb }
  userId(): number | null
  /** The open album; null while the library ("all") is shown. */
  openAlbum(): number | null
  albumExists(id: number): boolean
  albumName(id: number | null): string
  reloadAlbumsAndLibrary(): Promise<void>
  /** Reloads the album list and the library without waiting; a failure is logged with `logText`. */
  refreshInBackground(logText: string): void
}

export function createFlowContext(options: ImportFlowDeps): FlowContext {
  const deps = { ...options, db: options.db ?? appDb }
  async function reloadAlbumsAndLibrary() {
    await deps.loadAlbums()
    await deps.refreshLibrary({ force: true })
  }
  return {
    deps,
    userId: () => deps.currentUserId(),
    openAlbum: () => (deps.openAlbumId.value === 'all' ? null : deps.openAlbumId.value),
    albumExists: (id) => deps.albums().some((a) => a.id === id),
    albumName: (id) => albumNameOf(deps.albums(), id),
    reloadAlbumsAndLibrary,
    refreshInBackground(logText) {
      Promise.resolve()
        .then(reloadAlbumsAndLibrary)
        .catch((error) => console.error(logText, error))
    },
  }
}
