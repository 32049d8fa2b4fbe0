// The maintenance jobs started from the settings dialog: backup, restore,
// the library-folder move and the cleanup of unused originals, and the offer
// to remove an old library folder a cut-short move left behind. Each job's
// result is answered here, once: a toast or the prompt, and one log line.
import { computed, reactive, ref } from 'vue'
import {
  checkLeftoverOldLibrary,
  findUnusedOriginals,
  pickBackupSource,
  pickBackupTarget,
  pickNewLibraryFolder,
  removeLeftoverOldLibrary,
  removeUnusedOriginals,
  runBackup,
  runDataMigration,
  runRestore,
  type MigrationPhase,
} from '../maintenance'
import { diskSpace, type Failure, type Result } from '../shell'
import { getDataRoot, leftoverOldLibrary, probeDataRoot } from '../store'
import { backupSpaceProblem, decideMoveTarget, moveConfirmMessage } from './jobRules'
import { beginJob, endJob, JOB_KINDS, jobCard, newJob, takeProgress, type JobKind } from './jobState'
import { originalsBytesOfUser } from './storageStats'
import { formatBytesUC } from './ucFormat'
import type { PromptOptions } from './useCentreFeedback'
import type { Statistics } from './useStatistics'

/** The signed-in account, as the user centre sees it. */
export interface UserCenterUser {
  id: number
  username: string
  avatar: string
}

export interface JobsDeps {
  user: () => UserCenterUser | null
  toast: (text: string) => void
  confirm: (opts: PromptOptions) => Promise<boolean>
  /** A restore has added to the account's library. */
  restored: () => void
  statistics: Statistics
}

/** A stopped job is only noted; a failure is logged once, with the error behind it when there was one. */
function noteEnd(what: string, failure: Failure) {
  if (failure.code === 'canceled') console.info(`[UserCenter] ${what}已取消`)
  else console.error(`[UserCenter] ${what}失败`, failure)
}

/** What the console says when a backup or a restore ends. */
const PACKAGE_JOB_LOG = {
  backup: { canceled: '备份已取消', failed: '一键备份失败', warned: '备份完成，但有以下提醒' },
  restore: { canceled: '导入备份已取消', failed: '导入备份失败', warned: '导入备份完成，但有以下提醒' },
} as const

export function useJobs(deps: JobsDeps) {
  const { statistics } = deps
  const backup = reactive(newJob())
  const restore = reactive(newJob())
  const move = reactive({ ...newJob(), phase: 'scan' as MigrationPhase, cancelRequested: false })
  const jobs = { backup, restore, move }
  const aborts = new Map<'backup' | 'restore', AbortController>()

  const moveFinishing = () => move.phase === 'commit' || move.phase === 'cleanup'

  /** The cards of the jobs whose overlay is up, in the order they stand. */
  const overlays = computed(() => JOB_KINDS.filter((k) => jobs[k].overlay).map((k) => jobCard(k, jobs[k], k === 'move' && moveFinishing())))

  /**
   * Runs a backup or a restore under its overlay, stoppable from it; its
   * toast, or its failure, is answered here. True when it went through.
   */
  async function runPackageJob(
    kind: 'backup' | 'restore',
    label: string,
    run: (signal: AbortSignal) => Promise<Result<{ toastText: string; warnings: string[] }>>,
  ): Promise<boolean> {
    const stop = new AbortController()
    aborts.set(kind, stop)
    beginJob(jobs[kind], label)
    const result = await run(stop.signal)
    endJob(jobs[kind])
    aborts.delete(kind)
    const log = PACKAGE_JOB_LOG[kind]
    if (!result.ok) {
      if (result.code === 'canceled') console.info(`[UserCenter] ${log.canceled}`)
      else console.error(`[UserCenter] ${log.failed}`, result)
      if (result.code !== 'canceled') deps.toast(result.message)
      return false
    }
    deps.toast(result.value.toastText)
    if (result.value.warnings.length) console.warn(`[UserCenter] ${log.warned}`, result.value.warnings)
    return true
  }

  async function startBackup() {
    if (backup.busy) return
    const user = deps.user()
    if (!user) {
      deps.toast('请先登录账号再备份')
      return
    }
    const target = await pickBackupTarget()
    if (!target) return
    try {
      const space = await diskSpace(target)
      const problem = backupSpaceProblem(space.availableBytes || 0, await originalsBytesOfUser(user.id))
      if (problem) {
        deps.toast(problem)
        return
      }
    } catch (e) {
      // the runner measures the real need itself
      console.warn('[UserCenter] 磁盘预检失败，继续备份', e)
    }
    await runPackageJob('backup', '正在准备…', (signal) =>
      runBackup({
        account: { id: user.id, username: user.username, avatar: user.avatar },
        targetDir: target,
        signal,
        onProgress: (p) => takeProgress(backup, p),
      }),
    )
  }

  async function startRestore() {
    if (restore.busy) return
    const user = deps.user()
    if (!user) {
      deps.toast('请先登录账号再导入备份')
      return
    }
    const source = await pickBackupSource()
    if (!source) return
    const done = await runPackageJob('restore', '正在读取备份清单…', (signal) =>
      runRestore({ account: { id: user.id }, packageDir: source, signal, onProgress: (p) => takeProgress(restore, p) }),
    )
    if (!done) return
    void statistics.loadStorageStats()
    deps.restored()
  }

  function cancelPackageJob(kind: 'backup' | 'restore') {
    const job = jobs[kind]
    if (!job.busy || job.progress.cancelling) return
    job.progress.cancelling = true
    aborts.get(kind)?.abort()
  }

  function cancelMove() {
    if (!move.busy || moveFinishing()) return
    move.cancelRequested = true
    move.progress.cancelling = true
    move.progress.label = '正在取消…'
  }

  function cancelJob(kind: JobKind) {
    if (kind === 'move') cancelMove()
    else cancelPackageJob(kind)
  }

  /** Cancels the job whose overlay stands on top; false when none is up. */
  function cancelTopJob(): boolean {
    const top = (['move', 'backup', 'restore'] as const).find((k) => jobs[k].overlay)
    if (!top) return false
    cancelJob(top)
    return true
  }

  const cleanupBusy = ref(false)

  async function cleanOrphanOriginals() {
    if (cleanupBusy.value) return
    const id = deps.user()?.id ?? null
    cleanupBusy.value = true
    try {
      const found = await findUnusedOriginals()
      if (!found.ok) return failCleanup(found)
      const scan = found.value
      if (scan.count === 0) {
        statistics.clearOrphanBadge(id)
        deps.toast('没有发现无用原图，磁盘很干净')
        return
      }
      const yes = await deps.confirm({
        title: '清理无用原图',
        message: `发现 ${scan.count} 个无用原图，占用约 ${formatBytesUC(scan.totalBytes)}，是否清理？`,
        warning: '此操作仅清理Moravel图库文件夹中不再使用的副本，绝对不会删除您电脑上（如 ~/图片 或移动硬盘）的原始照片。',
        confirmText: '清理',
        cancelText: '取消',
      })
      if (!yes) return
      const removed = await removeUnusedOriginals(scan.orphanPaths)
      if (!removed.ok) return failCleanup(removed)
      deps.toast(`已清理 ${removed.value.removed} 个无用原图，释放约 ${formatBytesUC(scan.totalBytes)}`)
      statistics.clearOrphanBadge(id)
      void statistics.loadStorageStats({ forceOriginals: true })
    } finally {
      cleanupBusy.value = false
    }
  }

  function failCleanup(failure: Failure) {
    noteEnd('清理无用原图', failure)
    deps.toast(failure.message)
  }

  async function moveLibraryFolder() {
    if (move.busy || statistics.libraryPathReading.value) return
    let picked = ''
    try {
      picked = await pickNewLibraryFolder({ defaultPath: statistics.libraryPath.value })
    } catch (e) {
      console.error('[UserCenter] 选择图库目录失败', e)
      deps.toast('无法打开目录选择框，请稍后重试')
      return
    }
    if (!picked) return
    // Without the current place the move still checks its target against the library it finds.
    const current = statistics.libraryPath.value || (await getDataRoot().catch(() => ''))
    // A target the host will not take the library to is said before anything is offered or copied.
    const decided = await decideMoveTarget(picked, current, probeDataRoot)
    if (!decided.ok) {
      deps.toast(decided.message)
      return
    }
    const target = decided.value
    const yes = await deps.confirm({
      title: '更改图库存储位置',
      message: moveConfirmMessage(target, current),
      warning: '迁移期间请不要关闭软件或拔出目标磁盘；「Moravel图册数据」文件夹必须是空的。',
      confirmText: '开始迁移',
      cancelText: '取消',
    })
    if (!yes) return
    move.cancelRequested = false
    move.phase = 'scan'
    beginJob(move, '正在准备…')
    const result = await runDataMigration({
      targetRoot: target,
      shouldCancel: () => move.cancelRequested,
      onProgress: (p) => {
        move.phase = p.phase
        takeProgress(move, {
          ...p,
          label: move.progress.cancelling ? undefined : p.label,
          done: p.filesDone,
          total: p.filesTotal,
        })
      },
    })
    endJob(move)
    move.cancelRequested = false
    void statistics.loadLibraryRoot()
    if (!result.ok) {
      noteEnd('数据迁移', result)
      if (result.code === 'canceled') return
      void deps.confirm({
        title: '数据迁移失败',
        message: result.message,
        warning: '旧图库目录没有被删除，软件仍使用原位置。',
        confirmText: '知道了',
        cancelText: '关闭',
      })
      return
    }
    const moved = result.value
    statistics.libraryPath.value = moved.newRoot
    deps.toast('图库位置已更新，后续原图将写入新位置')
    void statistics.loadStorageStats({ forceOriginals: true })
    if (moved.warning) {
      void deps.confirm({
        title: '迁移完成（有提醒）',
        message: `数据已迁移到：\n${moved.newRoot}`,
        warning: moved.warning,
        confirmText: '知道了',
        cancelText: '关闭',
      })
    }
  }

  let leftoverOffered = false

  /**
   * Offers, once per start, to remove the old folder of a move that was cut
   * short after its switch, when the library it moved to holds all of it.
   */
  async function offerLeftoverRemoval() {
    if (leftoverOffered) return
    leftoverOffered = true
    const oldRoot = leftoverOldLibrary()
    if (!oldRoot) return
    const checked = await checkLeftoverOldLibrary(oldRoot)
    if (!checked.ok) {
      // nothing is offered; the folder stays for the next start
      console.error('[UserCenter] 检查旧图库目录失败', checked)
      return
    }
    const left = checked.value
    if (!left) return
    const yes = await deps.confirm({
      title: '删除旧的图库目录',
      message: `上次更改图库存储位置时，旧目录没有删完：\n${left.oldRoot}\n\n图库已在新位置：\n${left.newRoot}\n新位置已核对完整，旧目录里的文件在新位置都有。`,
      warning: '删除旧目录只会删掉这些已经迁走的文件，新位置的照片不受影响。',
      confirmText: '删除旧目录',
      cancelText: '暂不删除',
    })
    if (!yes) return
    const removed = await removeLeftoverOldLibrary(left)
    if (removed.ok) {
      deps.toast('旧图库目录已删除')
      return
    }
    noteEnd('删除旧图库目录', removed)
    deps.toast(removed.message)
  }

  /** Anything running is asked to stop: the centre goes away. */
  function dispose() {
    for (const stop of aborts.values()) stop.abort()
    move.cancelRequested = true
  }

  return {
    backup,
    restore,
    move,
    cleanupBusy,
    overlays,
    moveFinishing,
    startBackup,
    startRestore,
    cleanOrphanOriginals,
    moveLibraryFolder,
    cancelJob,
    cancelTopJob,
    offerLeftoverRemoval,
    dispose,
  }
}
