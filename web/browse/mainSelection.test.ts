import { describe, expect, it } from 'vitest'
import { SELECTION_HINT, useMainSelection } from './mainSelection'

function setup() {
  const photos = [1, 2, 3, 4].map((id) => ({ id, name: `p${id}` }))
  const toasts: string[] = []
  const clock = { t: 1000 }
  let grid: Element | null = null
  const sel = useMainSelection({
    displayedPhotos: () => photos,
    selectionContext: () => 'album:all',
    gridEl: () => grid,
    scrollEl: () => null,
    isEnabled: () => true,
    showToast: (m) => toasts.push(m),
    now: () => clock.t,
  })
  const setGrid = (el: unknown) => { grid = el as Element }
  return { sel, photos, toasts, clock, setGrid }
}

describe('main window selection', () => {
  it('shows the hint once, when a click first leaves several photos selected', () => {
    const { sel, photos, toasts } = setup()
    sel.onTileClick(photos[0], { detail: 1 })
    sel.onTileClick(photos[2], { detail: 1, shiftKey: true })
    sel.onTileClick(photos[3], { detail: 1, ctrlKey: true })
    expect(sel.selectedIds.value).toEqual([1, 2, 3, 4])
    expect(toasts).toEqual([SELECTION_HINT])
  })

  it('ignores the second click of a double-click and the click that ends a drag', () => {
    const { sel, photos, clock, setGrid } = setup()
    sel.onTileClick(photos[0], { detail: 1 })
    sel.onTileClick(photos[0], { detail: 2 })
    expect(sel.selectedIds.value).toEqual([1])

    setGrid({ getBoundingClientRect: () => ({ left: 0, top: 0 }), querySelectorAll: () => [] })
    sel.tiles.onPointerDown({ button: 0, clientX: 0, clientY: 0, target: null })
    sel.tiles.onPointerMove({ clientX: 50, clientY: 50 })
    sel.tiles.onPointerUp()
    sel.onTileClick(photos[1], { detail: 1 })
    expect(sel.selectedIds.value).toEqual([])
    clock.t += 401
    sel.onTileClick(photos[1], { detail: 1 })
    expect(sel.selectedIds.value).toEqual([2])
  })

  it.each([
    ['an unselected photo becomes the only selection', [1, 2], 3, [3]],
    ['a selected photo keeps the whole selection', [1, 2], 2, [1, 2]],
  ])('right-click on %s', (_what, before, target, after) => {
    const { sel, photos } = setup()
    sel.selectedIds.value = before
    sel.openContextMenu({ clientX: 10, clientY: 10 }, photos[target - 1], 'album')
    expect(sel.selectedIds.value).toEqual(after)
    expect(sel.contextMenu.open).toBe(true)
  })

  it('select all toggles, and deleted photos leave the selection', () => {
    const { sel } = setup()
    sel.toggleSelectAll()
    expect(sel.selectedIds.value).toEqual([1, 2, 3, 4])
    sel.dropFromSelection(['2', 4])
    expect(sel.selectedIds.value).toEqual([1, 3])
    sel.toggleSelectAll()
    sel.toggleSelectAll()
    expect(sel.selectedIds.value).toEqual([])
  })
})
