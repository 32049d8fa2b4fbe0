// State and verbs of the user centre: the menu, the account settings dialog,
// the password form, the avatar, the storage statistics and the four
// maintenance jobs with their overlays, prompt and toasts.
import { reactive, ref } from 'vue'
import {
  BackupCancelledError,
  BackupRunnerError,
  DataMigrationCancelledError,
  DataMigrationError,
  RestoreCancelledError,
  RestoreRunnerError,
  checkLeftoverOldLibrary,
  deleteOrphanOriginals,
  originalsTotalBytes,
  pickBackupSource,
  pickBackupTarget,
  pickNewLibraryFolder,
  removeLeftoverOldLibrary,
  runBackup,
  runDataMigration,
  runRestore,
  scanOrphanOriginals,
  type MigrationPhase,
} from '../maintenance'
import { diskSpace, isDesktopShell } from '../shell'
import { getDataRoot, holdLibrary, leftoverOldLibrary, probeDataRoot } from '../store'
import { AVATAR_READ_FAILED, avatarFileProblem, readAvatarFile, scaleAvatar } from './avatar'
import {
  backupSpaceProblem,
  clampPercent,
  decideMoveTarget,
  moveConfirmMessage,
  progressNumber,
} from './jobRules'
import { passwordChangeProblem, passwordFormProblem, type PasswordChangeOutcome } from './passwordForm'
import {
  countAccount,
  orphanBadgeFresh,
  originalsBytesOfUser,
  readOrphanBadge,
  readStorageStats,
  thumbBytesOfUser,
  writeOrphanBadge,
  writeStorageStats,
  type StorageStats,
} from './storageStats'
import { formatBytesUC } from './ucFormat'

export interface UserCenterUser {
  id: number
  username: string
  avatar: string
}

export interface UserCenterDeps {
  user: () => UserCenterUser | null
  /** Shows a message in the main window; false when nobody listens (the centre shows its own). */
  toast: (text: string) => boolean
  updateAvatar: (dataUrl: string) => void
  restored: () => void
  changeAccountPassword: (userId: number, current: string, next: string) => Promise<PasswordChangeOutcome>
  /** Shows the save flash of the password button. */
  flashSave?: () => void
}

export const OWN_TOAST_MS = 3000
export const BADGE_FIRST_CHECK_MS = 3000
export const PASSWORD_SWITCH_BACK_MS = 720
export const CLEANUP_LOCK_LABEL = '清理无用原图'

export interface PromptOptions {
  title?: string
  message?: string
  warning?: string
  confirmText?: string
  cancelText?: string
}

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms))
const isCancel = (e: unknown, type: abstract new (...a: never[]) => unknown) =>
  e instanceof type || (e as { code?: unknown })?.code === 'cancelled' || (e as { name?: unknown })?.name === (type as { name: string }).name

export function useUserCenter(deps: UserCenterDeps) {
  const userId = () => {
    const id = deps.user()?.id
    return typeof id === 'number' && Number.isFinite(id) ? id : null
  }

  // ── menu, dialog, own toast ─────────────────────────────────────────────
  const menuOpen = ref(false)
  const settingsOpen = ref(false)
  const tab = ref<'overview' | 'password'>('overview')
  const ownToast = reactive({ text: '', visible: false })
  let toastTimer: ReturnType<typeof setTimeout> | null = null

  function showUserCenterToast(text: string) {
    if (!text) return
    if (deps.toast(text)) return
    ownToast.text = text
    ownToast.visible = true
    if (toastTimer) clearTimeout(toastTimer)
    toastTimer = setTimeout(() => {
      toastTimer = null
      ownToast.visible = false
    }, OWN_TOAST_MS)
  }

  // ── prompt ──────────────────────────────────────────────────────────────
  const prompt = reactive({ open: false, title: '确认', message: '', warning: '', confirmText: '清理', cancelText: '取消' })
  let pendingAnswer: ((v: boolean) => void) | null = null

  function answerPrompt(value: boolean) {
    const answer = pendingAnswer
    pendingAnswer = null
    prompt.open = false
    answer?.(value)
  }

  function userCenterConfirm(opts: PromptOptions = {}): Promise<boolean> {
    if (pendingAnswer) answerPrompt(false)
    prompt.title = opts.title || '确认'
    prompt.message = opts.message ?? ''
    prompt.warning = opts.warning ?? ''
    prompt.confirmText = opts.confirmText || '清理'
    prompt.cancelText = opts.cancelText || '取消'
    prompt.open = true
    return new Promise((resolve) => {
      pendingAnswer = resolve
    })
  }

  // ── avatar ──────────────────────────────────────────────────────────────
  const avatarError = ref('')
  const avatarReading = ref(false)

  async function onAvatarFile(e: Event) {
    const input = e.target as HTMLInputElement | null
    const file = input?.files?.[0]
    if (input) input.value = ''
    if (!file) return
    const problem = avatarFileProblem(file)
    if (problem) {
      avatarError.value = problem
      return
    }
    avatarReading.value = true
    avatarError.value = ''
    try {
      const url = await readAvatarFile(file)
      deps.updateAvatar(await scaleAvatar(url))
    } catch (err) {
      console.error('读取头像失败', err)
      avatarError.value = AVATAR_READ_FAILED
    } finally {
      avatarReading.value = false
    }
  }

  // ── password ────────────────────────────────────────────────────────────
  const passwordForm = reactive({ oldPassword: '', newPassword: '', confirmPassword: '', error: '', saving: false })

  function resetPasswordForm() {
    passwordForm.oldPassword = ''
    passwordForm.newPassword = ''
    passwordForm.confirmPassword = ''
    passwordForm.error = ''
    passwordForm.saving = false
  }

  function setPasswordField(field: 'oldPassword' | 'newPassword' | 'confirmPassword', value: string) {
    passwordForm[field] = value
    passwordForm.error = ''
  }

  async function changePassword() {
    if (passwordForm.saving) return
    passwordForm.error = ''
    const id = userId()
    const problem = passwordFormProblem(id ?? Number.NaN, passwordForm)
    if (problem) {
      passwordForm.error = problem
      return
    }
    passwordForm.saving = true
    try {
      const outcome = await deps.changeAccountPassword(id!, passwordForm.oldPassword, passwordForm.newPassword)
      const refused = passwordChangeProblem(outcome)
      if (refused) {
        passwordForm.error = refused
        return
      }
      deps.flashSave?.()
      await sleep(PASSWORD_SWITCH_BACK_MS)
      resetPasswordForm()
      tab.value = 'overview'
      showUserCenterToast('密码修改成功，请牢记新密码')
    } catch (e) {
      console.error('[UserCenter] 修改密码失败', e)
      passwordForm.error = '修改失败，请稍后重试'
    } finally {
      passwordForm.saving = false
    }
  }

  function showPasswordTab() {
    resetPasswordForm()
    tab.value = 'password'
  }

  // ── storage statistics ──────────────────────────────────────────────────
  const stats = reactive<StorageStats & { loading: boolean; present: boolean }>({
    photoCount: 0,
    albumCount: 0,
    thumbBytes: 0,
    originalsBytes: 0,
    loading: false,
    present: false,
  })

  function showStats(s: StorageStats) {
    stats.photoCount = s.photoCount
    stats.albumCount = s.albumCount
    stats.thumbBytes = s.thumbBytes
    stats.originalsBytes = s.originalsBytes
  }

  async function loadStorageStats(opts: { forceOriginals?: boolean } = {}) {
    const id = userId()
    if (id === null) {
      stats.loading = false
      stats.present = false
      showStats({ photoCount: 0, albumCount: 0, thumbBytes: 0, originalsBytes: 0 })
      return
    }
    const cached = readStorageStats(id)
    if (cached) showStats(cached)
    stats.present = !!cached
    stats.loading = true
    try {
      const counts = await countAccount(id)
      stats.photoCount = counts.photoCount
      stats.albumCount = counts.albumCount
      const recount = !cached || cached.photoCount !== counts.photoCount
      const thumbBytes = recount ? await thumbBytesOfUser(id) : cached!.thumbBytes
      let originalsBytes = cached?.originalsBytes ?? 0
      if ((opts.forceOriginals || recount) && isDesktopShell()) {
        try {
          originalsBytes = await originalsTotalBytes()
        } catch (e) {
          console.error('[UserCenter] 原图副本占用统计失败', e)
        }
      }
      if (userId() !== id) return
      const next = { ...counts, thumbBytes, originalsBytes }
      showStats(next)
      writeStorageStats(id, next)
      stats.present = true
    } catch (e) {
      console.error('[UserCenter] 统计图库失败', e)
      if (!cached) showStats({ photoCount: 0, albumCount: 0, thumbBytes: 0, originalsBytes: 0 })
    } finally {
      stats.loading = false
    }
  }

  // ── library folder shown in the dialog ──────────────────────────────────
  const libraryPath = ref('')
  const libraryPathReading = ref(false)

  async function loadLibraryRoot() {
    if (!isDesktopShell()) {
      libraryPath.value = ''
      return
    }
    libraryPathReading.value = true
    try {
      libraryPath.value = await getDataRoot()
    } catch (e) {
      console.error('[UserCenter] 读取图库目录失败', e)
      libraryPath.value = ''
    } finally {
      libraryPathReading.value = false
    }
  }

  // ── orphan badge ────────────────────────────────────────────────────────
  const orphanBadge = ref(0)
  let badgeTimer: ReturnType<typeof setTimeout> | null = null

  async function refreshOrphanBadge() {
    const id = userId()
    if (!isDesktopShell() || id === null) {
      orphanBadge.value = 0
      return
    }
    const cached = readOrphanBadge(id)
    if (cached) orphanBadge.value = cached.count
    if (orphanBadgeFresh(cached)) return
    try {
      const scan = await scanOrphanOriginals()
      if (userId() !== id) return
      orphanBadge.value = scan.count
      writeOrphanBadge(id, scan.count)
    } catch (e) {
      console.error('[UserCenter] 扫描孤儿原图失败', e)
      if (!cached) orphanBadge.value = 0
    }
  }

  /** The cached badge of the current user now, and a check a little later. */
  function scheduleBadgeCheck() {
    const id = userId()
    orphanBadge.value = (id !== null && readOrphanBadge(id)?.count) || 0
    if (badgeTimer) clearTimeout(badgeTimer)
    badgeTimer = setTimeout(() => {
      badgeTimer = null
      if (!settingsOpen.value) void refreshOrphanBadge()
    }, BADGE_FIRST_CHECK_MS)
  }

  // ── an old library folder a cut-short move left behind ───────────────────
  let leftoverOffered = false

  /**
   * Offers, once per start, to remove the old folder of a move that was cut
   * short after its switch, when the library it moved to holds all of it.
   */
  async function offerLeftoverRemoval() {
    if (leftoverOffered || !isDesktopShell()) return
    leftoverOffered = true
    const oldRoot = leftoverOldLibrary()
    if (!oldRoot) return
    let left
    try {
      left = await checkLeftoverOldLibrary(oldRoot)
    } catch (e) {
      console.error('[UserCenter] 检查旧图库目录失败', e)
      return
    }
    if (!left) return
    const yes = await userCenterConfirm({
      title: '删除旧的图库目录',
      message: `上次更改图库存储位置时，旧目录没有删完：\n${left.oldRoot}\n\n图库已在新位置：\n${left.newRoot}\n新位置已核对完整，旧目录里的文件在新位置都有。`,
      warning: '删除旧目录只会删掉这些已经迁走的文件，新位置的照片不受影响。',
      confirmText: '删除旧目录',
      cancelText: '暂不删除',
    })
    if (!yes) return
    try {
      await removeLeftoverOldLibrary(left)
      showUserCenterToast('旧图库目录已删除')
    } catch (e) {
      console.error('[UserCenter] 删除旧图库目录失败', e)
      showUserCenterToast(`旧目录删除失败，可稍后手动删除：${left.oldRoot}`)
    }
  }

  function openSettings() {
    menuOpen.value = false
    avatarError.value = ''
    tab.value = 'overview'
    resetPasswordForm()
    settingsOpen.value = true
    void loadStorageStats()
    void loadLibraryRoot()
    void refreshOrphanBadge()
  }

  // ── backup and restore ──────────────────────────────────────────────────
  const backup = reactive({
    busy: false,
    overlay: false,
    progress: { label: '', percent: 0, done: 0, total: 0, bytesDone: 0, bytesTotal: 0, cancelling: false },
  })
  const restore = reactive({
    busy: false,
    overlay: false,
    progress: { label: '', percent: 0, done: 0, total: 0, cancelling: false },
  })
  let backupAbort: AbortController | null = null
  let restoreAbort: AbortController | null = null

  const wholeId = () => {
    const id = userId()
    return id !== null && Number.isInteger(id) && id > 0 ? id : null
  }

  async function startBackup() {
    if (backup.busy) return
    const id = wholeId()
    const user = deps.user()
    if (id === null || !user) {
      showUserCenterToast('请先登录账号再备份')
      return
    }
    const target = await pickBackupTarget()
    if (!target) return
    try {
      const space = await diskSpace(target)
      const problem = backupSpaceProblem(Number(space?.availableBytes) || 0, await originalsBytesOfUser(id))
      if (problem) {
        showUserCenterToast(problem)
        return
      }
    } catch (e) {
      console.warn('[UserCenter] 磁盘预检失败，继续备份', e)
    }
    backupAbort = new AbortController()
    Object.assign(backup.progress, { label: '正在准备…', percent: 0, done: 0, total: 0, bytesDone: 0, bytesTotal: 0, cancelling: false })
    backup.overlay = true
    backup.busy = true
    try {
      const result = await runBackup({
        account: { id, username: user.username, avatar: user.avatar },
        targetDir: target,
        signal: backupAbort.signal,
        onProgress: (p) => {
          backup.progress.label = typeof p.label === 'string' ? p.label : backup.progress.label
          backup.progress.percent = clampPercent(p.percent)
          backup.progress.done = progressNumber(p.done)
          backup.progress.total = progressNumber(p.total)
          backup.progress.bytesDone = progressNumber(p.bytesDone)
          backup.progress.bytesTotal = progressNumber(p.bytesTotal)
        },
      })
      showUserCenterToast(result.toastText)
      if (result.warnings?.length) console.warn('[UserCenter] 备份完成，但有以下提醒', result.warnings)
    } catch (e) {
      if (isCancel(e, BackupCancelledError)) console.info('[UserCenter] 备份已取消')
      else {
        console.error('[UserCenter] 一键备份失败', e)
        showUserCenterToast(e instanceof BackupRunnerError ? e.message : '备份失败，请稍后重试')
      }
    } finally {
      backup.busy = false
      backup.overlay = false
      backupAbort = null
    }
  }

  async function startRestore() {
    if (restore.busy) return
    const id = wholeId()
    const user = deps.user()
    if (id === null || !user) {
      showUserCenterToast('请先登录账号再导入备份')
      return
    }
    const source = await pickBackupSource()
    if (!source) return
    restoreAbort = new AbortController()
    Object.assign(restore.progress, { label: '正在读取备份清单…', percent: 0, done: 0, total: 0, cancelling: false })
    restore.overlay = true
    restore.busy = true
    try {
      const result = await runRestore({
        account: { id, username: user.username },
        packageDir: source,
        signal: restoreAbort.signal,
        onProgress: (p) => {
          restore.progress.label = typeof p.label === 'string' ? p.label : restore.progress.label
          restore.progress.percent = clampPercent(p.percent)
          restore.progress.done = progressNumber(p.done)
          restore.progress.total = progressNumber(p.total)
        },
      })
      showUserCenterToast(result.toastText)
      if (result.warnings?.length) console.warn('[UserCenter] 导入备份完成，但有以下提醒', result.warnings)
      void loadStorageStats()
      deps.restored()
    } catch (e) {
      if (isCancel(e, RestoreCancelledError)) console.info('[UserCenter] 导入备份已取消')
      else {
        console.error('[UserCenter] 导入备份失败', e)
        showUserCenterToast(e instanceof RestoreRunnerError ? e.message : '导入备份失败，请稍后重试')
      }
    } finally {
      restore.busy = false
      restore.overlay = false
      restoreAbort = null
    }
  }

  function cancelBackup() {
    if (!backup.busy || backup.progress.cancelling) return
    backup.progress.cancelling = true
    backupAbort?.abort()
  }

  function cancelRestore() {
    if (!restore.busy || restore.progress.cancelling) return
    restore.progress.cancelling = true
    restoreAbort?.abort()
  }

  // ── cleanup of unused originals ─────────────────────────────────────────
  const cleanupBusy = ref(false)

  async function cleanOrphanOriginals() {
    if (cleanupBusy.value) return
    if (!isDesktopShell()) {
      showUserCenterToast('清理无用原图需要在桌面应用中使用')
      return
    }
    const id = userId()
    cleanupBusy.value = true
    try {
      const scan = await holdLibrary(CLEANUP_LOCK_LABEL, scanOrphanOriginals)
      if (scan.count === 0) {
        orphanBadge.value = 0
        if (id !== null) writeOrphanBadge(id, 0)
        showUserCenterToast('没有发现无用原图，磁盘很干净')
        return
      }
      const yes = await userCenterConfirm({
        title: '清理无用原图',
        message: `发现 ${scan.count} 个无用原图，占用约 ${formatBytesUC(scan.totalBytes)}，是否清理？`,
        warning: '此操作仅清理Moravel图库文件夹中不再使用的副本，绝对不会删除您电脑上（如 ~/图片 或移动硬盘）的原始照片。',
        confirmText: '清理',
        cancelText: '取消',
      })
      if (!yes) return
      const { removed } = await holdLibrary(CLEANUP_LOCK_LABEL, () => deleteOrphanOriginals(scan.orphanPaths))
      showUserCenterToast(`已清理 ${removed} 个无用原图，释放约 ${formatBytesUC(scan.totalBytes)}`)
      orphanBadge.value = 0
      if (id !== null) writeOrphanBadge(id, 0)
      void loadStorageStats({ forceOriginals: true })
    } catch (e) {
      console.error('[UserCenter] 清理无用原图失败', e)
      showUserCenterToast((e as { code?: unknown })?.code === 'library-busy' ? (e as Error).message : '清理失败，请稍后重试')
    } finally {
      cleanupBusy.value = false
    }
  }

  // ── library-folder move ─────────────────────────────────────────────────
  const move = reactive({
    busy: false,
    overlay: false,
    cancelRequested: false,
    progress: {
      label: '',
      percent: 0,
      phase: 'scan' as MigrationPhase,
      filesDone: 0,
      filesTotal: 0,
      bytesDone: 0,
      bytesTotal: 0,
      cancelling: false,
    },
  })

  const moveFinishing = () => move.progress.phase === 'commit' || move.progress.phase === 'cleanup'

  function cancelMove() {
    if (!move.busy || moveFinishing()) return
    move.cancelRequested = true
    move.progress.cancelling = true
    move.progress.label = '正在取消…'
  }

  async function moveLibraryFolder() {
    if (move.busy || libraryPathReading.value) return
    if (!isDesktopShell()) {
      showUserCenterToast('更改图库存储位置需要在桌面应用中使用')
      return
    }
    let picked = ''
    try {
      picked = await pickNewLibraryFolder({ defaultPath: libraryPath.value })
    } catch (e) {
      console.error('[UserCenter] 选择图库目录失败', e)
      showUserCenterToast('无法打开目录选择框，请稍后重试')
      return
    }
    if (!picked) return
    const current = libraryPath.value || (await getDataRoot().catch(() => ''))
    const decided = await decideMoveTarget(picked, current, probeDataRoot)
    if (!decided.ok) {
      showUserCenterToast(decided.message)
      return
    }
    const target = decided.target
    const yes = await userCenterConfirm({
      title: '更改图库存储位置',
      message: moveConfirmMessage(target, current),
      warning: '迁移期间请不要关闭软件或拔出目标磁盘；「Moravel图册数据」文件夹必须是空的。',
      confirmText: '开始迁移',
      cancelText: '取消',
    })
    if (!yes) return
    move.cancelRequested = false
    Object.assign(move.progress, {
      label: '正在准备…',
      percent: 0,
      phase: 'scan',
      filesDone: 0,
      filesTotal: 0,
      bytesDone: 0,
      bytesTotal: 0,
      cancelling: false,
    })
    move.overlay = true
    move.busy = true
    try {
      const result = await runDataMigration({
        targetRoot: target,
        shouldCancel: () => move.cancelRequested,
        onProgress: (p) => {
          if (typeof p.label === 'string' && !move.progress.cancelling) move.progress.label = p.label
          if (typeof p.phase === 'string') move.progress.phase = p.phase
          move.progress.percent = clampPercent(p.percent)
          move.progress.filesDone = progressNumber(p.filesDone)
          move.progress.filesTotal = progressNumber(p.filesTotal)
          move.progress.bytesDone = progressNumber(p.bytesDone)
          move.progress.bytesTotal = progressNumber(p.bytesTotal)
        },
      })
      libraryPath.value = result.newRoot
      showUserCenterToast('图库位置已更新，后续原图将写入新位置')
      void loadStorageStats({ forceOriginals: true })
      if (result.warning) {
        void userCenterConfirm({
          title: '迁移完成（有提醒）',
          message: `数据已迁移到：\n${result.newRoot}`,
          warning: result.warning,
          confirmText: '知道了',
          cancelText: '关闭',
        })
      }
    } catch (e) {
      if (isCancel(e, DataMigrationCancelledError)) console.info('[UserCenter] 数据迁移已取消')
      else {
        console.error('[UserCenter] 数据迁移失败', e)
        void userCenterConfirm({
          title: '数据迁移失败',
          message:
            e instanceof DataMigrationError
              ? e.message
              : '迁移失败，数据仍保留在原位置。请检查目标磁盘空间与读写权限后重试。',
          warning: '旧图库目录没有被删除，软件仍使用原位置。',
          confirmText: '知道了',
          cancelText: '关闭',
        })
      }
    } finally {
      move.busy = false
      move.overlay = false
      move.cancelRequested = false
      void loadLibraryRoot()
    }
  }

  // ── Escape chain ────────────────────────────────────────────────────────
  function onUserCenterKeydown(e: KeyboardEvent) {
    if (e.key !== 'Escape') return
    if ((globalThis as { __moravelPrinting?: boolean }).__moravelPrinting) return
    let act: (() => void) | null = null
    if (move.overlay) act = cancelMove
    else if (backup.overlay) act = cancelBackup
    else if (restore.overlay) act = cancelRestore
    else if (prompt.open) act = () => answerPrompt(false)
    else if (settingsOpen.value) {
      act = () => {
        if (tab.value === 'password') tab.value = 'overview'
        else settingsOpen.value = false
      }
    } else if (menuOpen.value) act = () => (menuOpen.value = false)
    if (!act) return
    e.preventDefault()
    e.stopPropagation()
    act()
  }

  /** Anything of the centre that covers the window or takes the keys. */
  function anyOpen(): boolean {
    return menuOpen.value || settingsOpen.value || prompt.open || move.overlay || backup.overlay || restore.overlay
  }

  /** Another account: everything of the previous one closes. */
  function onUserChanged() {
    menuOpen.value = false
    settingsOpen.value = false
    avatarError.value = ''
    scheduleBadgeCheck()
  }

  function dispose() {
    backupAbort?.abort()
    restoreAbort?.abort()
    move.cancelRequested = true
    if (pendingAnswer) answerPrompt(false)
    if (toastTimer) clearTimeout(toastTimer)
    if (badgeTimer) clearTimeout(badgeTimer)
    toastTimer = badgeTimer = null
  }

  return {
    menuOpen,
    settingsOpen,
    tab,
    ownToast,
    prompt,
    avatarError,
    avatarReading,
    passwordForm,
    stats,
    libraryPath,
    libraryPathReading,
    orphanBadge,
    backup,
    restore,
    move,
    cleanupBusy,
    moveFinishing,
    showUserCenterToast,
    userCenterConfirm,
    answerPrompt,
    onAvatarFile,
    setPasswordField,
    changePassword,
    showPasswordTab,
    resetPasswordForm,
    loadStorageStats,
    loadLibraryRoot,
    refreshOrphanBadge,
    scheduleBadgeCheck,
    offerLeftoverRemoval,
    openSettings,
    startBackup,
    startRestore,
    cancelBackup,
    cancelRestore,
    cleanOrphanOriginals,
    moveLibraryFolder,
    cancelMove,
    onUserCenterKeydown,
    anyOpen,
    onUserChanged,
    dispose,
  }
}

export type UserCenterState = ReturnType<typeof useUserCenter>
