// Plain workshop items for the unit tests.
import { reactive, ref } from 'vue'
import type { PhotoRecord } from '../../store'
import { createWorkshopItem, type WorkshopItem } from '../model'

let n = 0
export function makeItem(over: Partial<WorkshopItem> = {}): WorkshopItem {
  n += 1
  return createWorkshopItem({
    id: `pw_${n}_t`,
    name: `photo${n}.jpg`,
    url: 'blob:x',
    size: 1000,
    width: 4000,
    height: 3000,
    mime: 'image/jpeg',
    rawHash: '',
    ...over,
  })
}

/** The slice of a workshop that the export to disk drives: busy flag, progress, previews. */
export function exportWorkshopFake() {
  const busy = ref(false)
  return {
    busy,
    progress: reactive({ current: 0, total: 0, stage: '' }),
    setBusy: (on: boolean) => void (busy.value = on),
    list: { selectedItems: ref<WorkshopItem[]>([]), activeItem: ref<WorkshopItem | null>(null) },
    previews: { rebuildPreviews: async () => {} },
  }
}

/** A library photo with empty fields but those given. */
export function makePhoto(over: Partial<PhotoRecord> & Pick<PhotoRecord, 'id'>): PhotoRecord {
  return { userId: 1, name: '', rawSize: 0, format: '', hash: '', original_path: '', date: '', location: '', people: '', event: '', albumIds: [], isProcessed: false, ...over }
}
