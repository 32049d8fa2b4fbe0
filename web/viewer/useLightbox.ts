// State of the single-photo lightbox: which list it browses, where, and
// whether it is open.
import { computed, ref, shallowRef } from 'vue'

export function clampIndex(index: unknown, length: number): number {
  const n = Number(index)
  const i = Number.isFinite(n) ? Math.trunc(n) : 0
  return Math.min(Math.max(0, i), Math.max(0, length - 1))
}

export function useLightbox<P = unknown>() {
  const open = ref(false)
  const index = ref(0)
  const photos = shallowRef<readonly P[]>([])

  const activePhoto = computed<P | null>(() => photos.value[index.value] ?? null)
  const canPrev = computed(() => index.value > 0)
  const canNext = computed(() => index.value < photos.value.length - 1)

  function openWith(list: unknown, at: unknown = 0) {
    const items = Array.isArray(list) ? (list as P[]) : []
    if (items.length === 0) return
    photos.value = items
    index.value = clampIndex(at, items.length)
    open.value = true
  }

  function close() {
    open.value = false
  }

  function prev() {
    if (canPrev.value) index.value--
  }

  function next() {
    if (canNext.value) index.value++
  }

  return { open, index, photos, activePhoto, canPrev, canNext, openWith, close, prev, next }
}
