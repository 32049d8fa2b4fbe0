// The picture of one photo for a large view: the thumbnail at once, then the
// original once read (inside the desktop program the host's full-size copy
// of it). A late answer for a photo no longer asked for is released at once,
// so quick stepping never pins full originals in memory.
import { ref } from 'vue'
import { displayUrlOf, fullCopyOf, thumbUrlOf } from '../store'

export function useDisplayUrl() {
  const url = ref('')
  let request = 0
  let releaseHeld: (() => void) | null = null

  function release() {
    const held = releaseHeld
    releaseHeld = null
    held?.()
  }

  /** Shows the photo (nothing for none); an earlier request still running is dropped. */
  async function load(photo: unknown) {
    const mine = ++request
    release()
    if (!photo) {
      url.value = ''
      return
    }
    url.value = thumbUrlOf(photo)
    try {
      const shown = (await fullCopyOf(photo)) ?? (await displayUrlOf(photo))
      if (mine !== request) {
        shown.release()
        return
      }
      url.value = shown.url || url.value
      releaseHeld = shown.release
    } catch {
      // the thumbnail stays
    }
  }

  /** Forgets the photo: a running request is dropped and the held original released. */
  function clear() {
    request++
    release()
    url.value = ''
  }

  return { url, load, clear }
}
