// What the start says when the local database step fails: the cause in words
// a person can act on (a full disk: which folder, how much is free, what to
// free), never the database's own English. The original error goes to the
// error log; this module only words it.
import { formatBytesUC } from '../ui'

/** The disk holding the program's data folder, as the host measured it. */
export interface DataDisk {
  availableBytes: number
  totalBytes: number
}

export interface DbFailureText {
  title: string
  message: string
  note: string
}

/** Below this much free space the disk counts as full: the catalogue cannot open or grow. */
const DB_DISK_LOW_BYTES = 32 * 1024 * 1024
/** What the user is asked to free, so the catalogue has room to open and to grow a while. */
const DB_DISK_NEEDED_BYTES = 500 * 1024 * 1024

const UPGRADE_FAILED_TITLE = '本地数据库升级失败'
const UPGRADE_FAILED_FALLBACK = '本地数据库升级失败，请重试。'
const UPGRADE_FAILED_NOTE = '旧数据库没有被删除；重试会从旧库重新迁移。'

// Names a failure to open the database carries (the database library's own
// wrapper, or the browser's), here or anywhere down its chain of causes.
const OPEN_FAILURES = new Set(['OpenFailedError', 'UnknownError', 'QuotaExceededError', 'VersionError'])
const NO_ROOM = new Set(['QuotaExceededError'])

/** The error's name and the names down its chain of causes. */
function namesOf(error: unknown): string[] {
  const names: string[] = []
  const seen = new Set<unknown>()
  let e: unknown = error
  while (e && typeof e === 'object' && !seen.has(e) && names.length < 8) {
    seen.add(e)
    const { name, cause, inner } = e as { name?: unknown; cause?: unknown; inner?: unknown }
    names.push(typeof name === 'string' ? name : '')
    e = cause ?? inner
  }
  return names
}

const messageOf = (e: unknown): string => (e instanceof Error ? e.message : e == null ? '' : String(e))

// "程序的数据文件夹 /path " (blanks around a path, so the word after it stays apart) or without a path.
const folderText = (folder: string) => (folder ? `程序的数据文件夹 ${folder} ` : '程序的数据文件夹')

/**
 * The words for a failed database step. `folder` is the program's data folder
 * ("" when unknown), `disk` the host's measure of its disk, null when it could
 * not be read.
 */
export function describeDbFailure(error: unknown, folder: string, disk: DataDisk | null): DbFailureText {
  const names = namesOf(error)
  const opening = names.some((n) => OPEN_FAILURES.has(n))
  const where = folderText(folder)
  const full = disk !== null && disk.availableBytes < DB_DISK_LOW_BYTES
  if (full || (disk === null && names.some((n) => NO_ROOM.has(n)))) {
    const free = disk ? `只剩 ${formatBytesUC(disk.availableBytes)} 可用（共 ${formatBytesUC(disk.totalBytes)}）` : '已经没有可用空间'
    return {
      title: '磁盘空间已满，照片清单打不开',
      message: `存放本机照片清单的磁盘${free}。照片清单保存在${where}里，磁盘满了就无法打开。`,
      note: `请在这块磁盘上删除或移走不需要的文件（也可以清空回收站），腾出至少 ${formatBytesUC(DB_DISK_NEEDED_BYTES)} 后点「重试」。`,
    }
  }
  if (names.includes('VersionError')) {
    return {
      title: '照片清单来自更新的版本',
      message: `本机照片清单（在${where}里）由更新版本的Moravel图册管理写入，当前版本打不开它。`,
      note: '请安装最新版本后再启动；照片清单没有被改动。',
    }
  }
  if (opening) {
    const space = disk ? `这块磁盘还有 ${formatBytesUC(disk.availableBytes)} 可用。` : ''
    return {
      title: '照片清单打不开',
      message: `本机照片清单（在${where}里）打不开。${space}`,
      note: '请确认这个文件夹所在的磁盘已接好、可以写入，然后点「重试」。',
    }
  }
  return { title: UPGRADE_FAILED_TITLE, message: messageOf(error) || UPGRADE_FAILED_FALLBACK, note: UPGRADE_FAILED_NOTE }
}
