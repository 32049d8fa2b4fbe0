// Decodes images off the page's thread and hands the pixels back as an ImageBitmap.
export interface DecodeJob {
  id: number
  blob: Blob
}
export type DecodeReply = { id: number; bitmap: ImageBitmap } | { id: number; error: string }

const scope = self as unknown as DedicatedWorkerGlobalScope
scope.onmessage = async (ev: MessageEvent<DecodeJob>) => {
  const { id, blob } = ev.data
  try {
    const bitmap = await createImageBitmap(blob)
    scope.postMessage({ id, bitmap } satisfies DecodeReply, [bitmap])
  } catch (e) {
    scope.postMessage({ id, error: String((e as Error)?.message ?? e) } satisfies DecodeReply)
  }
}
