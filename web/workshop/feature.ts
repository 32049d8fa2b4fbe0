// The workshop's place in the main window: the hand-over of photos from the
// photo menus ("图像处理") and the seed the workshop reads them from.
import { nextTick, shallowReactive } from 'vue'
import type { FeatureModule, KeptViews, WorkshopOpenOptions } from '../frame'
import type { PhotoRecord } from '../store'

export interface WorkshopSeed {
  photos: PhotoRecord[]
  view: 'grid' | 'immersive'
  focusId: number | null
}

export interface WorkshopFeatureOptions {
  /** Shows the workshop view; false when the view could not change. */
  showWorkshop: () => boolean
  /** the kept views, where the mounted workshop tells whether a batch job runs */
  keptViews: Pick<KeptViews, 'isBusy'>
  toast: (text: string) => void
}

export function useWorkshopFeature(o: WorkshopFeatureOptions) {
  const seed = shallowReactive<WorkshopSeed>({ photos: [], view: 'grid', focusId: null })

  function clearWorkshopSeed() {
    seed.photos = []
    seed.view = 'grid'
    seed.focusId = null
  }

  async function openWorkshop(photos: PhotoRecord[], opts: WorkshopOpenOptions): Promise<boolean> {
    if (photos.length === 0) return false
    if (o.keptViews.isBusy('workshop')) {
      o.toast('图像处理正在忙，请稍后再试')
      return false
    }
    clearWorkshopSeed()
    seed.view = opts.view === 'immersive' ? 'immersive' : 'grid'
    seed.focusId = opts.focusPhotoId ?? null
    if (!o.showWorkshop()) return false
    await nextTick()
    seed.photos = photos.slice()
    return true
  }

  // What was handed over is forgotten once the workshop is left and at an account change.
  const feature: FeatureModule = {
    actions: { openWorkshop },
    onViewEntered: (view) => {
      if (view !== 'workshop') clearWorkshopSeed()
    },
    onAccountBoundary: clearWorkshopSeed,
  }
  return { feature, seed }
}
