// A module worker that answers numbered jobs. A worker that cannot load or
// run is given up for good: its pending and later jobs reject with
// `WorkerUnavailable`, and the caller does the work on the page instead.

export class WorkerUnavailable extends Error {}

export type JobReply<R> = { id: number; result: R } | { id: number; error: string }

interface Pending<R> {
  resolve(r: R): void
  reject(e: Error): void
}

export interface JobWorker<J, R> {
  run(job: J): Promise<R>
}

/** `spawn` makes the worker (`new Worker(new URL(...), { type: 'module' })`); `usable` tells whether one can run here. */
export function createJobWorker<J, R>(spawn: () => Worker, usable: () => boolean): JobWorker<J, R> {
  let worker: Worker | null = null
  let broken = false
  let nextId = 1
  const pending = new Map<number, Pending<R>>()

  function giveUp() {
    broken = true
    worker?.terminate()
    worker = null
    for (const p of pending.values()) p.reject(new WorkerUnavailable())
    pending.clear()
  }

  function get(): Worker | null {
    if (broken) return null
    if (worker) return worker
    if (typeof Worker !== 'function' || !usable()) {
      broken = true
      return null
    }
    try {
      worker = spawn()
    } catch {
      broken = true
      return null
    }
    worker.onmessage = (ev: MessageEvent<JobReply<R>>) => {
      const job = pending.get(ev.data.id)
      if (!job) return
      pending.delete(ev.data.id)
      if ('error' in ev.data) job.reject(new Error(ev.data.error))
      else job.resolve(ev.data.result)
    }
    worker.onerror = giveUp
    worker.onmessageerror = giveUp
    return worker
  }

  return {
    run(job: J): Promise<R> {
      const w = get()
      if (!w) return Promise.reject(new WorkerUnavailable())
      return new Promise<R>((resolve, reject) => {
        const id = nextId++
        pending.set(id, { resolve, reject })
        try {
          w.postMessage({ id, job })
        } catch {
          pending.delete(id)
          reject(new WorkerUnavailable())
        }
      })
    },
  }
}

/** The worker side: answers every `{ id, job }` message with the handler's result or its error text. */
export function serveJobs<J, R>(handle: (job: J) => Promise<R>): void {
  const scope = self as unknown as {
    onmessage: ((ev: MessageEvent<{ id: number; job: J }>) => void) | null
    postMessage(msg: JobReply<R>): void
  }
  scope.onmessage = async (ev) => {
    const { id, job } = ev.data
    try {
      scope.postMessage({ id, result: await handle(job) })
    } catch (e) {
      scope.postMessage({ id, error: e instanceof Error ? e.message : String(e) })
    }
  }
}
