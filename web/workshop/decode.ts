// Decoding a picture for the stage without holding up the page: in a worker
// when one runs, else on the page.
import type { DecodeJob, DecodeReply } from './decodeWorker'

let worker: Worker | null = null
let broken = false
let nextId = 1
const pending = new Map<number, { resolve: (b: ImageBitmap) => void; reject: (e: Error) => void }>()

function decodeWorker(): Worker | null {
  if (broken || typeof Worker !== 'function') return null
  if (worker) return worker
  try {
    worker = new Worker(new URL('./decodeWorker.ts', import.meta.url), { type: 'module' })
  } catch {
    // no module workers here: pictures are decoded on the page from now on
    broken = true
    return null
  }
  worker.onmessage = (ev: MessageEvent<DecodeReply>) => {
    const job = pending.get(ev.data.id)
    if (!job) return
    pending.delete(ev.data.id)
    if ('bitmap' in ev.data) job.resolve(ev.data.bitmap)
    else job.reject(new Error(ev.data.error))
  }
  worker.onerror = () => {
    broken = true
    worker?.terminate()
    worker = null
    for (const job of pending.values()) job.reject(new Error('worker unavailable'))
    pending.clear()
  }
  return worker
}

/** The decoded picture of a Blob. */
export async function decodeBitmap(blob: Blob): Promise<ImageBitmap> {
  const w = decodeWorker()
  if (w) {
    try {
      return await new Promise<ImageBitmap>((resolve, reject) => {
        const id = nextId++
        pending.set(id, { resolve, reject })
        w.postMessage({ id, blob } satisfies DecodeJob)
      })
    } catch (e) {
      if (!broken) throw e
    }
  }
  return createImageBitmap(blob)
}
