// The notes workspace's context menu: where it opens, and what closes it (a
// press outside it, a scroll anywhere but inside it).
import { reactive } from 'vue'
import { contextMenuPosition } from '../photos'
import { useOutsideClick } from '../ui'
import { MENU_HEIGHT } from './workspace'

export function useWorkspaceMenu(menuEl: () => Element | null) {
  const menu = reactive({ open: false, x: 0, y: 0, photoId: null as number | null })

  function openAt(e: { clientX: number; clientY: number }, photoId: number) {
    const pos = contextMenuPosition(e.clientX, e.clientY, window.innerWidth, window.innerHeight, MENU_HEIGHT)
    Object.assign(menu, { open: true, x: pos.x, y: pos.y, photoId })
  }

  function close() {
    menu.open = false
  }

  useOutsideClick(menuEl, close, () => menu.open)

  function onAnyScroll(e: Event) {
    const root = menuEl()
    if (menu.open && !(e.target instanceof Node && root?.contains(e.target))) close()
  }

  return { menu, openAt, close, onAnyScroll }
}
