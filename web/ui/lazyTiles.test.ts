// @vitest-environment happy-dom
import { mount } from '@vue/test-utils'
import { defineComponent, h, nextTick, withDirectives } from 'vue'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

class FakeObserver {
  static all: FakeObserver[] = []
  observed = new Set<Element>()
  constructor(
    public cb: IntersectionObserverCallback,
    public options: IntersectionObserverInit,
  ) {
    FakeObserver.all.push(this)
  }
  observe(el: Element) {
    this.observed.add(el)
  }
  unobserve(el: Element) {
    this.observed.delete(el)
  }
  disconnect() {
    this.observed.clear()
  }
  fire(el: Element, isIntersecting = true) {
    this.cb([{ target: el, isIntersecting, intersectionRatio: isIntersecting ? 0.5 : 0 } as never], this as never)
  }
}

beforeEach(() => {
  FakeObserver.all = []
  vi.stubGlobal('IntersectionObserver', FakeObserver)
  vi.resetModules()
})
afterEach(() => vi.unstubAllGlobals())

async function mountTiles(ids: Array<number | null>) {
  const mod = await import('./lazyTiles')
  const Grid = defineComponent({
    setup: () => () =>
      h('div', [
        h('div', { class: 'box-a', style: 'overflow-y: auto; height: 100px' }, [
          withDirectives(h('div', { class: 'tile', 'data-id': ids[0] }), [[mod.vLazyTile, ids[0]]]),
          withDirectives(h('div', { class: 'tile', 'data-id': ids[1] }), [[mod.vLazyTile, ids[1]]]),
        ]),
        h('div', { class: 'box-b', 'data-lazy-root': '' }, [
          withDirectives(h('div', { class: 'tile', 'data-id': ids[2] }), [[mod.vLazyTile, ids[2]]]),
        ]),
      ]),
  })
  const wrapper = mount(Grid, { attachTo: document.body })
  await nextTick()
  return { mod, wrapper }
}

describe('lazy tiles', () => {
  it('observes each scroll box with its own observer, 600 px around its visible part', async () => {
    const { wrapper } = await mountTiles([1, 2, 3])
    expect(FakeObserver.all).toHaveLength(2)
    const [a, b] = FakeObserver.all
    expect(a.options).toMatchObject({ rootMargin: '600px 0px', threshold: 0.01 })
    expect(a.options.root).toBe(wrapper.find('.box-a').element)
    expect(b.options.root).toBe(wrapper.find('.box-b').element)
    expect(a.observed.size).toBe(2)
    expect(b.observed.size).toBe(1)
    wrapper.unmount()
  })

  it('a tile that comes near is seen once and no longer observed; others wait', async () => {
    const { mod, wrapper } = await mountTiles([1, 2, 3])
    const [a] = FakeObserver.all
    const tiles = wrapper.findAll('.box-a .tile').map((t) => t.element)
    expect(mod.isTileSeen(1)).toBe(false)
    a.fire(tiles[0], false)
    expect(mod.isTileSeen(1)).toBe(false)
    a.fire(tiles[0])
    expect(mod.isTileSeen(1)).toBe(true)
    expect(mod.isTileSeen(2)).toBe(false)
    expect(a.observed.has(tiles[0])).toBe(false)
    wrapper.unmount()
    expect(a.observed.size).toBe(0)
  })

  it('a tile already seen, or without an id, is not observed and shows its image', async () => {
    const first = await mountTiles([1, 2, 3])
    FakeObserver.all[0].fire(first.wrapper.find('.box-a .tile').element)
    first.wrapper.unmount()
    const mod = first.mod
    const Grid = defineComponent({
      setup: () => () => h('div', { style: 'overflow: auto' }, [withDirectives(h('div'), [[mod.vLazyTile, 1]])]),
    })
    const before = FakeObserver.all.reduce((n, o) => n + o.observed.size, 0)
    mount(Grid, { attachTo: document.body })
    expect(FakeObserver.all.reduce((n, o) => n + o.observed.size, 0)).toBe(before)
    expect(mod.isTileSeen(null)).toBe(true)
  })

  it('without IntersectionObserver every tile shows its image at once', async () => {
    vi.stubGlobal('IntersectionObserver', undefined)
    const mod = await import('./lazyTiles')
    expect(mod.isTileSeen(42)).toBe(true)
  })
})
