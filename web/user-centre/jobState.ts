// The state of one maintenance job while it runs (backup, restore or the
// library move) and the card its overlay shows. Pure: no screen, no host.
import { clampPercent, progressNumber } from './jobRules'

export type JobKind = 'backup' | 'restore' | 'move'

/** The jobs the settings dialog starts. */
export type OverviewJob = JobKind | 'cleanup'

/** The overlays in the order they stand on the window (the last one on top). */
export const JOB_KINDS: readonly JobKind[] = ['backup', 'restore', 'move']

export interface JobProgress {
  label: string
  percent: number
  done: number
  total: number
  bytesDone: number
  bytesTotal: number
  cancelling: boolean
}

export interface JobState {
  busy: boolean
  overlay: boolean
  progress: JobProgress
}

export function newJob(): JobState {
  return { busy: false, overlay: false, progress: { label: '', percent: 0, done: 0, total: 0, bytesDone: 0, bytesTotal: 0, cancelling: false } }
}

/** Shows the job's overlay from nothing done, with `label`. */
export function beginJob(job: JobState, label: string): void {
  Object.assign(job.progress, { label, percent: 0, done: 0, total: 0, bytesDone: 0, bytesTotal: 0, cancelling: false })
  job.overlay = true
  job.busy = true
}

export function endJob(job: JobState): void {
  job.busy = false
  job.overlay = false
}

/** A progress record of a runner, whatever it holds: the label only when it is text, numbers only when finite. */
export interface ProgressReport {
  label?: unknown
  percent?: unknown
  done?: unknown
  total?: unknown
  bytesDone?: unknown
  bytesTotal?: unknown
}

export function takeProgress(job: JobState, p: ProgressReport): void {
  const to = job.progress
  if (typeof p.label === 'string') to.label = p.label
  to.percent = clampPercent(p.percent)
  to.done = progressNumber(p.done)
  to.total = progressNumber(p.total)
  to.bytesDone = progressNumber(p.bytesDone)
  to.bytesTotal = progressNumber(p.bytesTotal)
}

/** What a job's overlay shows. */
export interface JobCard {
  kind: JobKind
  title: string
  label: string
  percent: number
  done: number
  total: number
  /** show "done / total" also before the total is known */
  countAlways: boolean
  bytesDone: number
  bytesTotal: number
  cancelText: string
  cancelDisabled: boolean
}

const JOB_TEXTS: Readonly<Record<JobKind, { title: string; cancel: string }>> = {
  backup: { title: '正在备份', cancel: '取消备份' },
  restore: { title: '正在导入备份', cancel: '取消导入' },
  move: { title: '正在迁移数据', cancel: '取消迁移' },
}

/** The card of a running job; `finishing` while it can no longer be stopped. */
export function jobCard(kind: JobKind, job: JobState, finishing = false): JobCard {
  const p = job.progress
  let cancelText = JOB_TEXTS[kind].cancel
  if (finishing) cancelText = '正在完成…'
  else if (p.cancelling) cancelText = '正在停止…'
  return {
    kind,
    title: JOB_TEXTS[kind].title,
    label: p.label,
    percent: p.percent,
    done: p.done,
    total: p.total,
    countAlways: kind === 'move',
    bytesDone: p.bytesDone,
    bytesTotal: p.bytesTotal,
    cancelText,
    cancelDisabled: p.cancelling || finishing,
  }
}
