// Lazy tile images: a tile asks for its thumbnail once it has come within
// 600 px of the visible part of its own scroll box. WebKit only reports a
// window-rooted observer once the tile is actually visible inside a scrolling
// element, so each scroll box gets an observer rooted at it.
import { reactive, type Directive } from 'vue'

export const LAZY_TILE_MARGIN = '600px 0px'
export const LAZY_TILE_THRESHOLD = 0.01

type TileId = string | number

/** Ids of tiles that have come near the visible area; never cleared. */
export const seenTiles = reactive(new Set<string>())

const tileIds = new WeakMap<Element, string>()
const observers = new Map<Element | null, IntersectionObserver>()
const rootOfTile = new WeakMap<Element, Element | null>()

function idKey(id: TileId | null | undefined): string | null {
  return id == null || id === '' ? null : String(id)
}

export function hasObserver(): boolean {
  return typeof IntersectionObserver !== 'undefined'
}

/** True when the tile may show its image now. */
export function isTileSeen(id: TileId | null | undefined): boolean {
  const key = idKey(id)
  return key === null || !hasObserver() || seenTiles.has(key)
}

function isScrollBox(el: Element): boolean {
  const style = getComputedStyle(el)
  return /(auto|scroll|overlay)/.test(style.overflowY + ' ' + style.overflowX)
}

/** The tile's own scroll box: the nearest marked or scrolling ancestor, else the viewport (null). */
export function scrollRootOf(el: Element): Element | null {
  const marked = el.parentElement?.closest('[data-lazy-root]')
  if (marked) return marked
  for (let p = el.parentElement; p && p !== document.documentElement && p !== document.body; p = p.parentElement) {
    if (isScrollBox(p)) return p
  }
  return null
}

function observerFor(root: Element | null): IntersectionObserver {
  let obs = observers.get(root)
  if (!obs) {
    obs = new IntersectionObserver(
      (entries, self) => {
        for (const entry of entries) {
          if (!entry.isIntersecting && entry.intersectionRatio <= 0) continue
          const key = tileIds.get(entry.target)
          self.unobserve(entry.target)
          if (key !== undefined) seenTiles.add(key)
        }
      },
      { root, rootMargin: LAZY_TILE_MARGIN, threshold: LAZY_TILE_THRESHOLD },
    )
    observers.set(root, obs)
  }
  return obs
}

function unwatch(el: Element) {
  if (!rootOfTile.has(el)) return
  observers.get(rootOfTile.get(el) ?? null)?.unobserve(el)
  rootOfTile.delete(el)
}

function watchTile(el: Element, id: TileId | null | undefined) {
  const key = idKey(id)
  unwatch(el)
  if (key === null) return
  tileIds.set(el, key)
  if (!hasObserver() || seenTiles.has(key)) return
  const root = scrollRootOf(el)
  rootOfTile.set(el, root)
  observerFor(root).observe(el)
}

/** `v-lazy-tile="photo.id"` on a tile's image box. */
export const vLazyTile: Directive<Element, TileId | null | undefined> = {
  mounted(el, binding) {
    watchTile(el, binding.value)
  },
  updated(el, binding) {
    if (binding.value != null && idKey(binding.value) !== tileIds.get(el)) watchTile(el, binding.value)
  },
  unmounted(el) {
    unwatch(el)
  },
}

/** Stops every observer (the main window going away); seen tiles stay seen. */
export function disconnectLazyTiles(): void {
  for (const obs of observers.values()) obs.disconnect()
  observers.clear()
}
