// Starting a backup or a restore from the window: pick the folder, run the
// job with its progress and a cancel, and tell the user how it went.
import { reactive } from 'vue'
import { BackupRunnerError, RestoreRunnerError } from './backupPackage'
import { pickBackupTarget, runBackup, type BackupAccount } from './backupRunner'
import { pickBackupSource, runRestore } from './restoreRunner'

export type MaintenanceJobKind = 'backup' | 'restore'

export interface MaintenanceJobState {
  kind: MaintenanceJobKind | null
  label: string
  percent: number
  done: number
  total: number
  bytesDone: number
  bytesTotal: number
  stopping: boolean
}

export interface MaintenanceJobDeps {
  currentUser(): BackupAccount | null
  toast(text: string): void
  /** After a restore added something: the views reload. */
  onRestored?(): void
}

const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : 0)
const isCancel = (e: unknown) => (e as { code?: unknown })?.code === 'cancelled'

export function useMaintenanceJobs(deps: MaintenanceJobDeps) {
  const job = reactive<MaintenanceJobState>({
    kind: null,
    label: '',
    percent: 0,
    done: 0,
    total: 0,
    bytesDone: 0,
    bytesTotal: 0,
    stopping: false,
  })
  let controller: AbortController | null = null

  function begin(kind: MaintenanceJobKind, label: string) {
    Object.assign(job, { kind, label, percent: 0, done: 0, total: 0, bytesDone: 0, bytesTotal: 0, stopping: false })
    controller = new AbortController()
    return controller.signal
  }
  function show(p: { label?: unknown; percent?: unknown; done?: unknown; total?: unknown; bytesDone?: unknown; bytesTotal?: unknown }) {
    job.label = typeof p.label === 'string' ? p.label : job.label
    job.percent = Math.min(100, num(p.percent))
    job.done = num(p.done)
    job.total = num(p.total)
    job.bytesDone = num(p.bytesDone)
    job.bytesTotal = num(p.bytesTotal)
  }
  function end() {
    job.kind = null
    controller = null
  }

  async function startBackup(): Promise<void> {
    if (job.kind) return
    const user = deps.currentUser()
    if (!user || !(Number(user.id) > 0)) return deps.toast('请先登录账号再备份')
    const targetDir = await pickBackupTarget()
    if (!targetDir) return
    const signal = begin('backup', '正在准备…')
    try {
      const result = await runBackup({ account: user, targetDir, onProgress: show, signal })
      if (result.warnings.length) console.warn('[UserCenter] 备份完成，但有以下提醒', result.warnings)
      deps.toast(result.toastText)
    } catch (e) {
      if (isCancel(e)) console.info('[UserCenter] 备份已取消')
      else {
        console.error('[UserCenter] 一键备份失败', e)
        deps.toast(e instanceof BackupRunnerError ? e.message : '备份失败，请稍后重试')
      }
    } finally {
      end()
    }
  }

  async function startRestore(): Promise<void> {
    if (job.kind) return
    const user = deps.currentUser()
    if (!user || !(Number(user.id) > 0)) return deps.toast('请先登录账号再导入备份')
    const packageDir = await pickBackupSource()
    if (!packageDir) return
    const signal = begin('restore', '正在读取备份清单…')
    let added = false
    try {
      const result = await runRestore({ account: user, packageDir, onProgress: show, signal })
      if (result.warnings.length) console.warn('[UserCenter] 导入备份完成，但有以下提醒', result.warnings)
      deps.toast(result.toastText)
      added = true
    } catch (e) {
      if (isCancel(e)) console.info('[UserCenter] 导入备份已取消')
      else {
        console.error('[UserCenter] 导入备份失败', e)
        deps.toast(e instanceof RestoreRunnerError ? e.message : '导入备份失败，请稍后重试')
      }
      // A stopped or failed restore may have added part of the package.
      added = true
    } finally {
      end()
      if (added) deps.onRestored?.()
    }
  }

  function cancel() {
    if (!controller || job.stopping) return
    job.stopping = true
    controller.abort()
  }

  return { job, startBackup, startRestore, cancel }
}
