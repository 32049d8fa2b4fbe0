import { describe, expect, it, vi } from 'vitest'
import { effectScope, nextTick, ref } from 'vue'
import { hostCopiesOf, useHostCopyHolds } from './hostCopyHolds'
import type { WorkshopItem } from './model'

const item = (n: number, own = false) =>
  ({
    thumbUrl: own ? `blob:moravel://p/${n}` : `moravel://localhost/__derived/h${n}-400.jpg`,
    displayUrl: own ? undefined : `moravel://localhost/__derived/h${n}-2048.jpg`,
  }) as WorkshopItem

describe('the host copies the workshop holds', () => {
  it('are the tiles and stage copies of the items, not the page own pictures', () => {
    expect(hostCopiesOf([item(1), item(2, true)])).toEqual(['moravel://localhost/__derived/h1-400.jpg', 'moravel://localhost/__derived/h1-2048.jpg'])
  })

  it('are told at the start, on every change, and never while an intake runs', async () => {
    const items = ref<WorkshopItem[]>([])
    const busy = ref(false)
    const hold = vi.fn(async (_urls: readonly string[]) => {})
    const scope = effectScope()
    scope.run(() => useHostCopyHolds(() => items.value, () => busy.value, hold))
    expect(hold).toHaveBeenLastCalledWith([])
    busy.value = true
    items.value = [item(1)]
    await nextTick()
    items.value = [item(1), item(2)]
    await nextTick()
    expect(hold).toHaveBeenCalledTimes(1)
    busy.value = false
    await nextTick()
    expect(hold).toHaveBeenCalledTimes(2)
    expect(hold.mock.lastCall?.[0]).toHaveLength(4)
    items.value = [item(2)]
    await nextTick()
    expect(hold).toHaveBeenLastCalledWith(['moravel://localhost/__derived/h2-400.jpg', 'moravel://localhost/__derived/h2-2048.jpg'])
    scope.stop()
  })
})
