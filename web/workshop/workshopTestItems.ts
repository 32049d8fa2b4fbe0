// Plain workshop items for the unit tests.
import { defaultItemSettings, type WorkshopItem } from './model'

let n = 0
export function makeItem(over: Partial<WorkshopItem> = {}): WorkshopItem {
  n += 1
  return {
    id: `pw_${n}_t`,
    name: `photo${n}.jpg`,
    url: 'blob:x',
    size: 1000,
    width: 4000,
    height: 3000,
    mime: 'image/jpeg',
    rawHash: '',
    mosaicStrokes: [],
    brushStrokes: [],
    settings: defaultItemSettings(),
    selected: false,
    processed: false,
    stashed: false,
    exported: false,
    stashHinted: false,
    previewUrl: '',
    sourcePath: null,
    sourcePhotoId: null,
    sourceAlbumIds: [],
    note: null,
    ...over,
  }
}
