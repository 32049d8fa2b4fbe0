import { describe, expect, it } from 'vitest'
import { describeDbFailure, type DataDisk } from './dbFailure'

const FOLDER = '/home/u/.local/share/com.moravel.photo'
const MB = 1024 * 1024
const GB = 1024 * MB

/** A failure as the start sees it: the upgrade's own error, the database's error as its cause. */
function upgradeFailure(name: string, text = 'Unable to open database file on disk'): Error {
  const inner = Object.assign(new Error(text), { name })
  const dexie = Object.assign(new Error(`${text} ${name}: ${text}`), { name: 'OpenFailedError', inner })
  return new Error(`本地数据库升级失败：${dexie.message}`, { cause: dexie })
}
const quota = () => new Error('本地数据库升级失败：QuotaExceededError', { cause: Object.assign(new Error('quota'), { name: 'QuotaExceededError' }) })
const mismatch = () => new Error('本地数据库升级失败：迁移后数量不一致')
const disk = (availableBytes: number, totalBytes = 100 * GB): DataDisk => ({ availableBytes, totalBytes })

const FULL_TITLE = '磁盘空间已满，照片清单打不开'
const FULL_NOTE = '请在这块磁盘上删除或移走不需要的文件（也可以清空回收站），腾出至少 500 MB 后点「重试」。'

describe('the words for a failed database step', () => {
  it.each([
    {
      name: 'a full disk: the folder, what is free and what to free',
      error: upgradeFailure('UnknownError'),
      disk: disk(0, 2 * MB),
      title: FULL_TITLE,
      message: `存放本机照片清单的磁盘只剩 0 B 可用（共 2.0 MB）。照片清单保存在程序的数据文件夹 ${FOLDER} 里，磁盘满了就无法打开。`,
      note: FULL_NOTE,
    },
    {
      name: 'a nearly full disk counts as full',
      error: upgradeFailure('UnknownError'),
      disk: disk(20 * MB),
      title: FULL_TITLE,
      message: `存放本机照片清单的磁盘只剩 20.0 MB 可用（共 100 GB）。照片清单保存在程序的数据文件夹 ${FOLDER} 里，磁盘满了就无法打开。`,
      note: FULL_NOTE,
    },
    {
      name: 'a full disk under a failure that is not the opening (the copy ran out of room)',
      error: mismatch(),
      disk: disk(4096),
      title: FULL_TITLE,
      message: `存放本机照片清单的磁盘只剩 4.0 KB 可用（共 100 GB）。照片清单保存在程序的数据文件夹 ${FOLDER} 里，磁盘满了就无法打开。`,
      note: FULL_NOTE,
    },
    {
      name: 'no room by the browser\'s word, the disk not measured',
      error: quota(),
      disk: null,
      title: FULL_TITLE,
      message: `存放本机照片清单的磁盘已经没有可用空间。照片清单保存在程序的数据文件夹 ${FOLDER} 里，磁盘满了就无法打开。`,
      note: FULL_NOTE,
    },
    {
      name: 'written by a newer version',
      error: upgradeFailure('VersionError', 'The requested version (20) is less than the existing version (30).'),
      disk: disk(50 * GB),
      title: '照片清单来自更新的版本',
      message: `本机照片清单（在程序的数据文件夹 ${FOLDER} 里）由更新版本的Moravel图册管理写入，当前版本打不开它。`,
      note: '请安装最新版本后再启动；照片清单没有被改动。',
    },
    {
      name: 'cannot open with room on the disk: the free space is said, not blamed',
      error: upgradeFailure('UnknownError'),
      disk: disk(50 * GB),
      title: '照片清单打不开',
      message: `本机照片清单（在程序的数据文件夹 ${FOLDER} 里）打不开。这块磁盘还有 50.0 GB 可用。`,
      note: '请确认这个文件夹所在的磁盘已接好、可以写入，然后点「重试」。',
    },
    {
      name: 'cannot open, neither the disk nor the folder known',
      error: upgradeFailure('UnknownError'),
      disk: null,
      folder: '',
      title: '照片清单打不开',
      message: '本机照片清单（在程序的数据文件夹里）打不开。',
      note: '请确认这个文件夹所在的磁盘已接好、可以写入，然后点「重试」。',
    },
    {
      name: 'an upgrade that failed in its own words keeps them',
      error: mismatch(),
      disk: disk(50 * GB),
      title: '本地数据库升级失败',
      message: '本地数据库升级失败：迁移后数量不一致',
      note: '旧数据库没有被删除；重试会从旧库重新迁移。',
    },
    {
      name: 'a failure without words',
      error: new Error(''),
      disk: null,
      title: '本地数据库升级失败',
      message: '本地数据库升级失败，请重试。',
      note: '旧数据库没有被删除；重试会从旧库重新迁移。',
    },
  ])('$name', ({ error, disk, folder, title, message, note }) => {
    expect(describeDbFailure(error, folder ?? FOLDER, disk)).toEqual({ title, message, note })
  })

  it('follows a chain of causes that loops back without hanging', () => {
    const a = Object.assign(new Error('a'), { name: 'Error' }) as Error & { cause?: unknown }
    const b = Object.assign(new Error('b'), { name: 'UnknownError', cause: a })
    a.cause = b
    expect(describeDbFailure(a, FOLDER, null).title).toBe('照片清单打不开')
  })
})
