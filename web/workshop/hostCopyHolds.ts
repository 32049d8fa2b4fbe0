// The host keeps the tiles and stage copies the workshop's items refer to:
// its cache never drops them while an item uses them. It is told the whole
// set whenever the items change while no intake runs (an intake's own copies
// stay held until then), and once at the start.
import { watch } from 'vue'
import { holdWorkshopCopies } from '../shell'
import type { WorkshopItem } from './model'

type Hold = (urls: readonly string[]) => Promise<void>

/** The host's pictures the items use: their tiles and stage copies. */
export function hostCopiesOf(items: readonly WorkshopItem[]): string[] {
  const out: string[] = []
  for (const it of items) for (const url of [it.thumbUrl, it.displayUrl]) if (url && !url.startsWith('blob:')) out.push(url)
  return out
}

export function useHostCopyHolds(
  items: () => readonly WorkshopItem[],
  busy: () => boolean,
  hold: Hold = holdWorkshopCopies,
): void {
  watch(
    () => (busy() ? null : hostCopiesOf(items()).join('\n')),
    (key) => {
      if (key === null) return
      hold(key ? key.split('\n') : []).catch((e) => console.warn('[PhotoWorkshop] 保留图片副本失败', e))
    },
    { immediate: true },
  )
}
