// The one way a feature joins the main window: it hands the frame a module
// with its layers (closed by Escape in the frame's fixed order), its steps at
// the account boundary and for a newly shown account, its keys and the photo
// actions it provides. Its one layers component is placed by App.
import { inject, type InjectionKey } from 'vue'
import { createFrameHooks, type FrameHooks, type MembershipUpdates } from './frameHooks'
import { createKeptViews, type KeptViews } from './keptViews'
import { createLayerRegistry, type LayerEntry, type LayerName, type LayerRegistry } from './layers'
import { createPhotoActions, type PhotoActions, type PhotoActionSet } from './photoActions'
import type { AppView } from './views'
import type { WorkshopSaveRequest, WorkshopSaveResult } from './workshopSave'

/** Window keys a feature answers; the first installed feature that answers one wins. */
export interface FeatureKeys {
  lightboxOpen?(): boolean
  lightboxStep?(delta: -1 | 1): void
  /** The select-all key applies (an album or search results are shown). */
  canSelectAll?(): boolean
  selectAll?(): void
}

export interface FeatureModule {
  layers?: Partial<Record<LayerName, LayerEntry>>
  onAccountBoundary?: () => void
  onAccountLoad?: () => Promise<void> | void
  onStop?: () => void
  onPhotosRemoved?: (ids: number[], full: boolean) => void
  onMembershipChanged?: (updates: MembershipUpdates, moved: boolean) => void
  onAlbumCreated?: (albumId: number) => void
  onViewEntered?: (view: AppView, from: AppView) => void
  keys?: FeatureKeys
  actions?: Partial<PhotoActions>
  /** stores the workshop's results in the library (one feature provides it) */
  saveWorkshopResults?: (request: WorkshopSaveRequest) => Promise<WorkshopSaveResult>
}

export interface Frame {
  layers: LayerRegistry
  hooks: FrameHooks
  actions: PhotoActionSet
  /** The keys of every installed feature, as one set. */
  keys: Required<FeatureKeys>
  addKeys(keys: FeatureKeys): void
  /** the kept-alive views' controls (notes workspace, workshop) */
  keptViews: KeptViews
  /** Stores the workshop's results in the library; a failure when nobody provides the save. */
  saveWorkshopResults(request: WorkshopSaveRequest): Promise<WorkshopSaveResult>
  provideWorkshopSave(save: (request: WorkshopSaveRequest) => Promise<WorkshopSaveResult>): void
  /** Records a failure that was handled (a write that did not happen) in the program's error log. */
  logFailure(where: string, error: unknown): void
}

/** The frame, for the components of kept views and layers that need it. */
export const FRAME: InjectionKey<Frame> = Symbol('frame')

/** The frame App provides; null outside the main window (a component test). */
export function useFrame(): Frame | null {
  return inject(FRAME, null)
}

export interface FrameOptions {
  /** where `logFailure` writes; without it nothing is recorded */
  logFailure?: (where: string, error: unknown) => void
}

export function createFrame(opts: FrameOptions = {}): Frame {
  const keySources: FeatureKeys[] = []
  const answer = <K extends keyof FeatureKeys>(name: K) => keySources.find((k) => typeof k[name] === 'function')?.[name]
  let workshopSave: ((request: WorkshopSaveRequest) => Promise<WorkshopSaveResult>) | null = null
  return {
    keptViews: createKeptViews(),
    async saveWorkshopResults(request) {
      if (!workshopSave) return { ok: false, code: 'unavailable', message: '无法保存到图库' }
      return workshopSave(request)
    },
    provideWorkshopSave(save) {
      if (workshopSave) throw new Error('the workshop save is provided twice')
      workshopSave = save
    },
    logFailure(where, error) {
      try {
        opts.logFailure?.(where, error)
      } catch {
        // recording never throws into the code that failed
      }
    },
    layers: createLayerRegistry(),
    hooks: createFrameHooks(),
    actions: createPhotoActions(),
    addKeys: (keys) => void keySources.push(keys),
    keys: {
      lightboxOpen: () => !!answer('lightboxOpen')?.(),
      lightboxStep: (delta) => void answer('lightboxStep')?.(delta),
      canSelectAll: () => !!answer('canSelectAll')?.(),
      selectAll: () => void answer('selectAll')?.(),
    },
  }
}

export function installFeature(frame: Frame, feature: FeatureModule): void {
  for (const [name, entry] of Object.entries(feature.layers ?? {})) {
    if (entry) frame.layers.register(name as LayerName, entry)
  }
  if (feature.onAccountBoundary) frame.hooks.onAccountBoundary(feature.onAccountBoundary)
  if (feature.onAccountLoad) frame.hooks.onAccountLoad(feature.onAccountLoad)
  if (feature.onStop) frame.hooks.onStop(feature.onStop)
  if (feature.onPhotosRemoved) frame.hooks.onPhotosRemoved(feature.onPhotosRemoved)
  if (feature.onMembershipChanged) frame.hooks.onMembershipChanged(feature.onMembershipChanged)
  if (feature.onAlbumCreated) frame.hooks.onAlbumCreated(feature.onAlbumCreated)
  if (feature.onViewEntered) frame.hooks.onViewEntered(feature.onViewEntered)
  if (feature.saveWorkshopResults) frame.provideWorkshopSave(feature.saveWorkshopResults)
  if (feature.keys) frame.addKeys(feature.keys)
  if (feature.actions) frame.actions.provide(feature.actions)
}
