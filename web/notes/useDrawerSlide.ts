// The drawer slides in and out beside the grid: while it moves, the grid keeps
// a fixed width (the drawer's width and the gutter narrower or wider) so that
// its tiles do not reflow at every frame.
import { onBeforeUnmount, ref, watch, type Ref } from 'vue'
import { DRAWER_SLIDE_MS } from './workspace'

export function useDrawerSlide(drawerOpen: Ref<boolean>, grid: () => HTMLElement | null, canSlide: () => boolean) {
  const animating = ref(false)
  let timer: ReturnType<typeof setTimeout> | null = null

  watch(drawerOpen, (open) => {
    const el = grid()
    if (!el || !canSlide() || timer !== null) return
    const style = getComputedStyle(el)
    const shift = (parseFloat(style.getPropertyValue('--pe-drawer-w')) || 0) + (parseFloat(style.getPropertyValue('--workspace-gutter-x')) || 0)
    const width = el.getBoundingClientRect().width
    el.style.width = `${Math.max(0, open ? width - shift : width + shift)}px`
    animating.value = true
    timer = setTimeout(() => {
      timer = null
      animating.value = false
      el.style.width = ''
    }, DRAWER_SLIDE_MS)
  })

  onBeforeUnmount(() => {
    if (timer !== null) clearTimeout(timer)
    timer = null
  })

  return { animating }
}
