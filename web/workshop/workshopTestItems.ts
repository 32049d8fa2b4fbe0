// Plain workshop items for the unit tests.
import { createWorkshopItem, type WorkshopItem } from './model'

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
