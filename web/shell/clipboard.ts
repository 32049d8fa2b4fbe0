// The clipboard's image, for pastes from other programs (the paste event
// carries no file for those).
import { readBytes, remove } from './fs'
import { call } from './host'

/** PNG bytes of the clipboard's image, or null when it holds none. */
export async function readClipboardImage(): Promise<Uint8Array | null> {
  const answer = await call<{ path: string } | null>('clipboard_image')
  if (!answer || typeof answer.path !== 'string') return null
  try {
    return await readBytes(answer.path)
  } finally {
    await remove(answer.path).catch(() => {}) // a leftover temporary file is the host's to clear
  }
}
