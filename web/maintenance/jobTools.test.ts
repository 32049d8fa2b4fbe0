import { describe, expect, it, vi } from 'vitest'
import { JobError, progressThrottle, runPool, settleJob, sniffImageMime, workAhead } from './jobTools'
import { backupToastText } from './backupRunner'
import { restoreToastText } from './restoreRunner'

describe('runPool', () => {
  it('keeps at most `size` workers busy and takes items in order', async () => {
    let running = 0
    let most = 0
    const order: number[] = []
    await runPool([1, 2, 3, 4, 5, 6, 7], 3, async (n) => {
      order.push(n)
      running++
      most = Math.max(most, running)
      await new Promise((r) => setTimeout(r, 0))
      running--
    })
    expect(most).toBe(3)
    expect(order).toEqual([1, 2, 3, 4, 5, 6, 7])
  })

  it('throws the first failure and starts nothing after it; a failing before-each hook stops it too', async () => {
    const seen: number[] = []
    await expect(
      runPool([1, 2, 3, 4, 5], 1, async (n) => {
        seen.push(n)
        if (n === 2) throw new Error('second')
      }),
    ).rejects.toThrow('second')
    expect(seen).toEqual([1, 2])
    let calls = 0
    await expect(
      runPool([1, 2], 2, async () => {}, () => {
        if (++calls === 2) throw new Error('cancelled')
      }),
    ).rejects.toThrow('cancelled')
  })
})

describe('workAhead', () => {
  it('keeps `width` items started ahead of the reader, answers each in its place, and starts a skipped-to item at once', async () => {
    const started: number[] = []
    const ahead = workAhead([10, 20, 30, 40, 50, 60], 2, async (n) => {
      started.push(n)
      if (n === 30) throw new Error('thirty')
      return n + 1
    })
    expect(started).toEqual([10, 20])
    expect(await ahead.take(0)).toBe(11)
    expect(started).toEqual([10, 20, 30])
    expect(await ahead.take(1)).toBe(21)
    expect(started).toEqual([10, 20, 30, 40])
    // The reader passes over 30 and 40 (their answers are let go, a failure unheard) and asks for 60.
    expect(await ahead.take(5)).toBe(61)
    expect(started).toEqual([10, 20, 30, 40, 60])
  })
})

describe('progressThrottle', () => {
  it('delivers the newest record at most every 100 ms and flushes the pending one', async () => {
    vi.useFakeTimers()
    try {
      const got: number[] = []
      const t = progressThrottle<number>((n) => got.push(n))
      t.update(1)
      t.update(2)
      await vi.advanceTimersByTimeAsync(1)
      expect(got).toEqual([2])
      t.update(3)
      await vi.advanceTimersByTimeAsync(50)
      expect(got).toEqual([2])
      t.update(4)
      t.flush()
      expect(got).toEqual([2, 4])
      await vi.advanceTimersByTimeAsync(200)
      expect(got).toEqual([2, 4])
    } finally {
      vi.useRealTimers()
    }
  })
})

describe('texts and types', () => {
  it.each([
    [[0xff, 0xd8, 0xff, 0xe0], 'image/jpeg'],
    [[0x89, 0x50, 0x4e, 0x47], 'image/png'],
    [[0x47, 0x49, 0x46, 0x38], 'image/gif'],
    [[0x52, 0x49, 0x46, 0x46], 'image/webp'],
    [[0x42, 0x4d, 0, 0], 'image/bmp'],
    [[1, 2, 3, 4], 'image/jpeg'],
    [[0x89], 'image/jpeg'],
  ])('sniffs %j as %s', (bytes, mime) => {
    expect(sniffImageMime(new Uint8Array(bytes))).toBe(mime)
  })

  it.each([
    [{ photos: 4, albums: 2, skippedDuplicates: 0, failedOriginal: 0, skippedNoMedia: 0 }, '导入完成：4 张照片 · 2 个相册 · 跳过重复 0 张。已增量合并，原有照片和近期操作不受影响'],
    [
      { photos: 3, albums: 0, skippedDuplicates: 1, failedOriginal: 2, skippedNoMedia: 1 },
      '导入完成：3 张照片 · 0 个相册 · 跳过重复 1 张；2 张原图写入失败，仅导入缩略图；1 张缺少图片已跳过。已增量合并，原有照片和近期操作不受影响',
    ],
  ])('restore toast of %j', (counts, text) => {
    expect(restoreToastText(counts)).toBe(text)
  })

  const MIB = 1024 * 1024
  it.each([
    [1536 * MIB, 0, '1.5 GB'],
    [900 * 1024, 124 * 1024, '1.0 MB'],
    [0, 0, '0 B'],
  ])('a backup of %j + %j bytes reports %j', (originals, thumbs, size) => {
    const text = backupToastText({
      counts: { photos: 3, albums: 1, photosWithOriginal: 0, photosThumbOnly: 3 },
      originals: { count: 0, bytes: originals },
      thumbs: { count: 0, bytes: thumbs },
      indexBytes: 0,
      packageDir: '/media/u/Moravel备份_1',
    })
    expect(text).toBe(`备份完成：3 张照片 · 1 个相册 · ${size} · 保存在 /media/u/Moravel备份_1`)
  })
})

describe('settleJob', () => {
  const hostError = Object.assign(new Error('磁盘已满'), { code: 'no_space' })
  it.each([
    ['a value', async () => 3, { ok: true, value: 3 }],
    ['a refusal of the job', async () => Promise.reject(new JobError('refused', '不能放在这里')), { ok: false, code: 'refused', message: '不能放在这里' }],
    ['a cancel', async () => Promise.reject(new JobError('canceled', '已取消')), { ok: false, code: 'canceled', message: '已取消' }],
    ['a host failure, shown as the fallback with its code', async () => Promise.reject(hostError), { ok: false, code: 'no_space', message: '失败了', cause: hostError }],
    ['anything else', async () => Promise.reject('x'), { ok: false, code: 'failed', message: '失败了', cause: 'x' }],
  ])('answers %s', async (_what, work, result) => {
    expect(await settleJob(work, '失败了')).toEqual(result)
  })
})
