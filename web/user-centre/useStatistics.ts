// The facts the settings dialog shows about the account's library: the
// storage statistics (cached per account), the library folder, and the count
// of unused originals behind the cleanup's badge.
import { reactive, ref } from 'vue'
import { originalsTotalBytes, scanOrphanOriginals } from '../maintenance'
import { getDataRoot } from '../store'
import {
  countAccount,
  orphanBadgeFresh,
  readOrphanBadge,
  readStorageStats,
  thumbBytesOfUser,
  writeOrphanBadge,
  writeStorageStats,
  type StorageStats,
} from './storageStats'

const BADGE_FIRST_CHECK_MS = 3000

const NO_STATS: StorageStats = { photoCount: 0, albumCount: 0, thumbBytes: 0, originalsBytes: 0 }

export interface StatisticsView extends StorageStats {
  loading: boolean
  /** figures are shown (from the cache or counted) */
  present: boolean
}

/** `userId` is the signed-in account's id (null when nobody is signed in); `dialogOpen` holds back the badge's first check. */
export function useStatistics(userId: () => number | null, dialogOpen: () => boolean) {
  const stats = reactive<StatisticsView>({ ...NO_STATS, loading: false, present: false })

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
      showStats(NO_STATS)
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
      if (opts.forceOriginals || recount) {
        try {
          originalsBytes = await originalsTotalBytes()
        } catch (e) {
          // the other figures still stand; the originals keep their last size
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
      if (!cached) showStats(NO_STATS)
    } finally {
      stats.loading = false
    }
  }

  const libraryPath = ref('')
  const libraryPathReading = ref(false)

  async function loadLibraryRoot() {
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

  const orphanBadge = ref(0)
  let badgeTimer: ReturnType<typeof setTimeout> | null = null

  async function refreshOrphanBadge() {
    const id = userId()
    if (id === null) {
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
      if (!dialogOpen()) void refreshOrphanBadge()
    }, BADGE_FIRST_CHECK_MS)
  }

  /** No unused originals are left (the cleanup found or removed them all). */
  function clearOrphanBadge(id: number | null) {
    orphanBadge.value = 0
    if (id !== null) writeOrphanBadge(id, 0)
  }

  /** Everything the dialog shows, read again as it opens. */
  function refresh() {
    void loadStorageStats()
    void loadLibraryRoot()
    void refreshOrphanBadge()
  }

  function dispose() {
    if (badgeTimer) clearTimeout(badgeTimer)
    badgeTimer = null
  }

  return {
    stats,
    libraryPath,
    libraryPathReading,
    orphanBadge,
    loadStorageStats,
    loadLibraryRoot,
    refreshOrphanBadge,
    scheduleBadgeCheck,
    clearOrphanBadge,
    refresh,
    dispose,
  }
}

export type Statistics = ReturnType<typeof useStatistics>
