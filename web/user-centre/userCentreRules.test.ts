import { describe, expect, it } from 'vitest'
import { avatarDrawSize, avatarFileProblem, scaleAvatar, type AvatarImageEnv } from './avatar'
import { NESTED_TEXT, SAME_PLACE_TEXT } from '../maintenance'
import { backupSpaceProblem, decideMoveTarget } from './jobRules'
import type { DataRootProbeStatus, Result } from '../store'
import { jobCard, newJob, takeProgress } from './jobState'
import { passwordFormProblem } from './passwordForm'
import { formatBytesUC, thumbBytesText } from './ucFormat'

const MIB = 1024 * 1024

describe('formatBytesUC', () => {
  it.each([
    [0, '0 B'],
    [-5, '0 B'],
    [Number.NaN, '0 B'],
    ['12', '0 B'],
    [1023, '1023 B'],
    [1536, '1.5 KB'],
    [153_600, '150 KB'],
    [102_359, '100.0 KB'],
    [1_073_741_824, '1.0 GB'],
    [1024 ** 5 * 3, '3072 TB'],
  ])('%j gives %j', (n, text) => {
    expect(formatBytesUC(n)).toBe(text)
  })

  it.each([
    [50_000, '不足 0.1 MB'],
    [104_858, '0.1 MB'],
    [5 * MIB, '5.0 MB'],
  ])('thumbnail total %j reads %j', (n, text) => {
    expect(thumbBytesText(n)).toBe(text)
  })
})

describe('password form checks, in order', () => {
  const form = (oldPassword: string, newPassword: string, confirmPassword: string) => ({ oldPassword, newPassword, confirmPassword })
  it.each([
    [Number.NaN, form('old123', 'new123', 'new123'), '账号状态异常，请重新登录后再试'],
    [1, form('', '12345', 'x'), '请输入当前密码'],
    [1, form('old123', '', ''), '请输入新密码'],
    [1, form('wrong', '12345', '12345'), '新密码至少需要 6 位字符'],
    [1, form('same12', 'same12', 'same12'), '新密码不能与当前密码相同'],
    [1, form('old123', 'new123', 'new124'), '两次输入的新密码不一致'],
    [1, form('old123', ' new12', ' new12'), ''],
  ])('user %j, %j: %j', (id, f, text) => {
    expect(passwordFormProblem(id, f)).toBe(text)
  })
})

describe('avatar', () => {
  it.each([
    [{ type: 'image/PNG', size: 10 }, ''],
    [{ type: 'text/plain', size: 10 }, '请选择图片文件（PNG / JPG / WebP 等）'],
    [{ type: '', size: 10 }, '请选择图片文件（PNG / JPG / WebP 等）'],
    [{ type: 'image/jpeg', size: 8 * MIB }, ''],
    [{ type: 'image/jpeg', size: 9_000_000 }, '图片过大，请选择 8MB 以内的图片'],
  ])('file %j: %j', (file, text) => {
    expect(avatarFileProblem(file)).toBe(text)
  })

  it.each([
    [200, 150, 40_000, null],
    [1024, 512, 40_000, { width: 256, height: 128 }],
    [100, 100, 240_001, { width: 100, height: 100 }],
    [3000, 2, 10, { width: 256, height: 1 }],
  ])('%jx%j with a URL of %j chars draws at %j', (w, h, len, size) => {
    expect(avatarDrawSize(w, h, len)).toEqual(size)
  })

  const env = (width: number, height: number, drawn: string[]): AvatarImageEnv => ({
    decode: async () => ({ width, height, image: {} as CanvasImageSource }),
    drawPng: (_i, w, h) => {
      drawn.push(`${w}x${h}`)
      return 'data:image/png;base64,AAAA'
    },
  })

  it('redraws a large image as a 256 px PNG and keeps a small one as it came', async () => {
    const drawn: string[] = []
    expect(await scaleAvatar('data:image/jpeg;base64,xx', env(1024, 512, drawn))).toBe('data:image/png;base64,AAAA')
    expect(drawn).toEqual(['256x128'])
    expect(await scaleAvatar('data:image/png;base64,yy', env(200, 150, drawn))).toBe('data:image/png;base64,yy')
    expect(drawn).toHaveLength(1)
  })

  it('fails when the image cannot be decoded', async () => {
    const broken: AvatarImageEnv = { decode: () => Promise.reject(new Error('bad')), drawPng: () => null }
    await expect(scaleAvatar('data:image/png;base64,zz', broken)).rejects.toThrow()
  })
})

describe('backup space pre-check', () => {
  it.each([
    [100 * MIB, 1024 * MIB, '目标磁盘剩余空间不足：需要约 1.2 GB，仅剩 100 MB'],
    [200 * MIB, 1024 * MIB, ''],
    [0, 1024 * MIB, ''],
    [50 * MIB, 0, '目标磁盘剩余空间不足：需要约 64.0 MB，仅剩 50.0 MB'],
    [64 * MIB, 0, ''],
  ])('available %j, originals %j: %j', (available, originals, text) => {
    expect(backupSpaceProblem(available, originals)).toBe(text)
  })
})

describe('the move target picked in the user centre', () => {
  const current = '/home/u/文档/Moravel图册数据'
  type Look = { status: DataRootProbeStatus; message?: string }
  /** The host's looks by path; any other folder is a new one. */
  const looksOf = (looks: Record<string, Look>) => async (path: string) => looks[path] ?? { status: 'missing' as const }
  const CANNOT = '没有权限在这个文件夹里新建文件夹：/opt'
  const PICK = '要用它作为图库，请点「选择文件夹」选择它'
  it.each<[string, Record<string, Look>, Result<string>]>([
    ['/home/u/文档', {}, { ok: false, code: 'invalid_argument', message: SAME_PLACE_TEXT }],
    [current + '/', { [current]: { status: 'ready' } }, { ok: false, code: 'invalid_argument', message: SAME_PLACE_TEXT }],
    ['/home/u/文档/Moravel图册数据/Originals', {}, { ok: false, code: 'invalid_argument', message: NESTED_TEXT }],
    ['/home', {}, { ok: true, value: '/home/Moravel图册数据' }],
    // a refused parent (the home folder) still takes a new sub-folder the host allows
    ['/home/u', { '/home/u': { status: 'refused', message: '不能把主文件夹本身作为图库目录：/home/u' } }, { ok: true, value: '/home/u/Moravel图册数据' }],
    ['/media/disk/old-library', { '/media/disk/old-library': { status: 'ready' } }, { ok: true, value: '/media/disk/old-library' }],
    ['/media/disk', {}, { ok: true, value: '/media/disk/Moravel图册数据' }],
    // the host's reason, before "开始迁移" is offered
    ['/opt', { '/opt/Moravel图册数据': { status: 'refused', message: CANNOT } }, { ok: false, code: 'refused', message: CANNOT }],
    ['/media/disk/lib2', { '/media/disk/lib2': { status: 'pick', message: PICK } }, { ok: false, code: 'refused', message: PICK }],
    ['/media/broken', { '/media/broken/Moravel图册数据': { status: 'error', message: '无法检查' } }, { ok: false, code: 'refused', message: '无法检查' }],
  ])('picked %j', async (picked, looks, result) => {
    expect(await decideMoveTarget(picked, current, looksOf(looks))).toEqual(result)
  })

  it('a target that holds the library is refused', async () => {
    expect(await decideMoveTarget('/home/u', '/home/u/Moravel图册数据/x', looksOf({ '/home/u': { status: 'ready' } }))).toEqual({
      ok: false,
      code: 'invalid_argument',
      message: NESTED_TEXT,
    })
  })
})

describe('the card of a running job', () => {
  it.each([
    ['backup', false, false, '取消备份', false],
    ['backup', true, false, '正在停止…', true],
    ['restore', false, false, '取消导入', false],
    ['move', false, false, '取消迁移', false],
    ['move', true, false, '正在停止…', true],
    ['move', false, true, '正在完成…', true],
  ] as const)('%s, cancelling %j, finishing %j: %j, disabled %j', (kind, cancelling, finishing, text, disabled) => {
    const job = newJob()
    job.progress.cancelling = cancelling
    expect(jobCard(kind, job, finishing)).toMatchObject({ kind, cancelText: text, cancelDisabled: disabled, countAlways: kind === 'move' })
  })

  it('takes a runner\'s progress, keeping the label when none comes and numbers that are not finite as 0', () => {
    const job = newJob()
    takeProgress(job, { label: '正在复制…', percent: 140, done: 3, total: 9, bytesDone: Number.NaN, bytesTotal: '9' })
    takeProgress(job, { percent: 50.5, done: 4, total: 9 })
    expect(job.progress).toEqual({ label: '正在复制…', percent: 50.5, done: 4, total: 9, bytesDone: 0, bytesTotal: 0, cancelling: false })
  })
})
