import { describe, expect, it, vi } from 'vitest'
import { contextMenuPosition, useTileSelection, type TileId } from './tileSelection'

type Step = [kind: 'click' | 'shift' | 'ctrl' | 'ctrlshift' | 'all' | 'ctx', arg?: string | number]

// Items carry numeric ids as the database does; steps name tiles as text, as the
// page reads them from data attributes.
function setup(context = { key: 'album:1' }, deselectOnReselect = true) {
  const items = ['A', 'B', 'C', 'D', 'E', 'F'].map((name, i) => ({ id: i + 1, name }))
  let list = items
  let ids: TileId[] = []
  const sel = useTileSelection({
    list: () => list,
    getIds: () => ids,
    setIds: (next) => { ids = next },
    contextKey: () => context.key,
    deselectOnReselect: () => deselectOnReselect,
  })
  const byName = (n: string) => items.find((i) => i.name === n)!
  const run = (steps: Step[]) => {
    for (const [kind, arg] of steps) {
      if (kind === 'all') sel.selectAll()
      else if (kind === 'ctx') context.key = String(arg)
      else {
        const item = byName(String(arg))
        sel.handleTileClick(
          { shiftKey: kind.includes('shift'), ctrlKey: kind.startsWith('ctrl') },
          item,
        )
      }
    }
    const byId = new Map(items.map((i) => [String(i.id), i.name]))
    return ids.map((id) => byId.get(String(id)))
  }
  return { sel, run, setList: (l: typeof items) => { list = l }, items, ids: () => ids }
}

describe('tile selection rules', () => {
  it.each<[string, Step[], string[], string | null]>([
    ['a click selects one', [['click', 'C']], ['C'], 'C'],
    ['a second click elsewhere replaces', [['click', 'C'], ['click', 'E']], ['E'], 'E'],
    ['clicking the only selected tile clears', [['click', 'C'], ['click', 'C']], [], null],
    ['ctrl toggles on and off', [['click', 'A'], ['ctrl', 'C'], ['ctrl', 'A']], ['C'], 'A'],
    ['shift adds a range from the anchor', [['click', 'A'], ['shift', 'D']], ['A', 'B', 'C', 'D'], 'D'],
    ['a range never removes; the anchor follows', [['click', 'A'], ['shift', 'D'], ['shift', 'B']], ['A', 'B', 'C', 'D'], 'B'],
    ['ranges extend from the last shift-click', [['click', 'C'], ['shift', 'D'], ['shift', 'F']], ['C', 'D', 'E', 'F'], 'F'],
    ['a backward range adds in list order', [['click', 'E'], ['shift', 'C']], ['E', 'C', 'D'], 'C'],
    ['shift with no anchor is a plain click', [['shift', 'C']], ['C'], 'C'],
    ['shift after a context change is a plain click', [['click', 'A'], ['ctx', 'home'], ['shift', 'D']], ['D'], 'D'],
    ['ctrl+shift after a context change toggles', [['click', 'A'], ['ctx', 'home'], ['ctrlshift', 'D']], ['A', 'D'], 'D'],
    ['select all takes the list and anchors the first', [['click', 'E'], ['all']], ['A', 'B', 'C', 'D', 'E', 'F'], 'A'],
  ])('%s', (_name, steps, expected, anchorName) => {
    const { sel, run, items } = setup()
    expect(run(steps)).toEqual(expected)
    const anchor = sel.anchorId.value
    expect(anchor == null ? null : items.find((i) => String(i.id) === String(anchor))!.name).toBe(anchorName)
  })

  it('toggles the clicked tile when the anchor has left the list', () => {
    const t = setup()
    t.run([['click', 'A'], ['ctrl', 'B']])
    t.setList(t.items.filter((i) => i.name !== 'B'))
    expect(t.run([['shift', 'D']])).toEqual(['A', 'B', 'D'])
  })

  it('matches ids given as text against numeric ids', () => {
    const t = setup()
    t.run([['click', 'B']])
    expect(t.sel.isSelected('2')).toBe(true)
    expect(t.sel.isSelected({ id: 2 })).toBe(true)
    t.sel.toggle('2')
    expect(t.ids()).toEqual([])
  })

  it('ignores clicks while disabled', () => {
    let ids: TileId[] = []
    const sel = useTileSelection({ list: () => [{ id: 1 }], getIds: () => ids, setIds: (n) => { ids = n }, isEnabled: () => false })
    expect(sel.handleTileClick({}, { id: 1 })).toBe(false)
    expect(ids).toEqual([])
  })
})

// A 3 × 2 grid of 100 px tiles with 10 px gaps, the grid box at (50, 50).
function fakeGrid() {
  const tiles: any[] = []
  for (let i = 0; i < 6; i++) {
    const left = 50 + (i % 3) * 110
    const top = 50 + Math.floor(i / 3) * 110
    tiles.push({
      getAttribute: () => String(i + 1),
      getBoundingClientRect: () => ({ left, top, right: left + 100, bottom: top + 100 }),
    })
  }
  return {
    getBoundingClientRect: () => ({ left: 50, top: 50, right: 400, bottom: 300 }),
    querySelectorAll: () => tiles,
  } as unknown as Element
}

describe('rubber band', () => {
  function band(initial: TileId[] = []) {
    const items = [1, 2, 3, 4, 5, 6].map((id) => ({ id }))
    let ids: TileId[] = [...initial]
    const onDragEnd = vi.fn()
    const onPointerStart = vi.fn()
    const sel = useTileSelection({
      list: () => items,
      getIds: () => ids,
      setIds: (n) => { ids = n },
      gridRef: () => fakeGrid(),
      onDragEnd,
      onPointerStart,
    })
    const target = { closest: () => null } as unknown as EventTarget
    const down = (x: number, y: number, mods: object = {}) =>
      sel.onPointerDown({ button: 0, clientX: x, clientY: y, pointerId: 1, target, preventDefault() {}, ...(mods as object) })
    const move = (x: number, y: number) => sel.onPointerMove({ clientX: x, clientY: y, pointerId: 1 })
    return { sel, down, move, up: () => sel.onPointerUp({ pointerId: 1 }), ids: () => ids, onDragEnd, onPointerStart }
  }

  it('selects tiles the band overlaps; touching edges do not count', () => {
    const b = band()
    b.down(45, 45)
    b.move(160, 155) // reaches into tile 1 and tile 2 (left 160 touches tile 2's left edge)
    expect(b.ids()).toEqual([1])
    b.move(161, 161)
    expect(b.ids()).toEqual([1, 2, 4, 5])
    b.up()
    expect(b.onDragEnd).toHaveBeenCalledWith(true)
    expect(b.ids()).toEqual([1, 2, 4, 5])
  })

  it('a 3 × 3 band selects nothing and clears on release; 4 × 1 already selects', () => {
    const small = band([6])
    small.down(100, 100)
    small.move(103, 103)
    expect(small.ids()).toEqual([6])
    small.up()
    expect(small.ids()).toEqual([])
    expect(small.onDragEnd).toHaveBeenCalledWith(false)

    const thin = band()
    thin.down(100, 100)
    thin.move(104, 101)
    expect(thin.ids()).toEqual([1])
    expect(thin.sel.marqueeVisible.value).toBe(true)
  })

  it('ctrl-drag adds to the starting selection and shrinks back to it', () => {
    const b = band([6])
    b.down(45, 45, { ctrlKey: true })
    b.move(300, 120)
    expect(b.ids()).toEqual([6, 1, 2, 3])
    b.move(120, 120)
    expect(b.ids()).toEqual([6, 1])
    b.move(45, 140) // a tall band left of every tile
    expect(b.ids()).toEqual([6])
  })

  it('a short ctrl press keeps the selection', () => {
    const b = band([2])
    b.down(45, 45, { ctrlKey: true })
    b.up()
    expect(b.ids()).toEqual([2])
  })

  it.each([
    ['on a tile', { target: { closest: (s: string) => (s.includes('data-photo-id') ? {} : null) } }],
    ['on a button', { target: { closest: (s: string) => (s.includes('button') ? {} : null) } }],
    ['with the right button', { button: 2 }],
  ])('a press %s starts no band', (_what, mods) => {
    const b = band()
    b.down(45, 45, mods)
    expect(b.sel.marquee.active).toBe(false)
    expect(b.onPointerStart).not.toHaveBeenCalled()
  })

  it('a press on the scroll bar of the scroll box starts no band', () => {
    let ids: TileId[] = []
    const wrap = { clientWidth: 300, getBoundingClientRect: () => ({ left: 50, top: 50 }) }
    const sel = useTileSelection({
      list: () => [],
      getIds: () => ids,
      setIds: (n) => { ids = n },
      gridRef: () => fakeGrid(),
      wrapRef: () => wrap as unknown as Element,
    })
    sel.onPointerDown({ button: 0, clientX: 355, clientY: 100, target: { closest: () => null } as any })
    expect(sel.marquee.active).toBe(false)
    sel.onPointerDown({ button: 0, clientX: 340, clientY: 100, target: { closest: () => null } as any })
    expect(sel.marquee.active).toBe(true)
  })
})

describe('context menu position', () => {
  it.each([
    [999, 699, 1000, 700, 752, 284],
    [5, 5, 1000, 700, 12, 12],
    [300, 200, 1280, 800, 300, 200],
  ])('pointer (%i, %i) in %i × %i opens at (%i, %i)', (x, y, w, h, ex, ey) => {
    expect(contextMenuPosition(x, y, w, h)).toEqual({ x: ex, y: ey })
  })
})
