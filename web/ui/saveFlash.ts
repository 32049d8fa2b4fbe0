import { getCurrentInstance, onBeforeUnmount, ref, type Ref } from 'vue'

export const SAVE_FLASH_DEFAULT_MS = 1300
export const SAVE_FLASH_MIN_MS = 300

/** How long the saved flag stays: at least 300 ms, 1300 ms when 0 or not a number. */
export function saveFlashDuration(durationMs?: unknown): number {
  const n = Number(durationMs)
  const asked = Number.isFinite(n) && n !== 0 ? n : SAVE_FLASH_DEFAULT_MS
  return Math.max(SAVE_FLASH_MIN_MS, asked)
}

export function useSaveFlash(durationMs: unknown = SAVE_FLASH_DEFAULT_MS): { saveFlash: Ref<boolean>; flashSave: () => void } {
  const saveFlash = ref(false)
  const ms = saveFlashDuration(durationMs)
  let timer: ReturnType<typeof setTimeout> | null = null
  const flashSave = () => {
    saveFlash.value = true
    if (timer !== null) clearTimeout(timer)
    timer = setTimeout(() => {
      timer = null
      saveFlash.value = false
    }, ms)
  }
  if (getCurrentInstance()) {
    onBeforeUnmount(() => {
      if (timer !== null) clearTimeout(timer)
      timer = null
    })
  }
  return { saveFlash, flashSave }
}
