import { describe, expect, it, vi } from 'vitest'
import { useWorkshopExport } from './useWorkshopExport'
import { exportWorkshopFake, makeItem } from './testing/workshopTestItems'

function item(name: string) {
  return makeItem({ name, blob: new Blob([new TextEncoder().encode(name)], { type: 'image/jpeg' }) })
}

/** `unseen`: paths the exists check fails on, with the code a read of them fails with (none: the read works). */
function setup(opts: { onDisk?: string[]; answers?: string[]; failWrite?: (path: string) => boolean; unseen?: Record<string, string> } = {}) {
  const files = new Map<string, string>((opts.onDisk ?? []).map((p) => [p, 'old']))
  const unseen = new Map(Object.entries(opts.unseen ?? {}))
  const answers = [...(opts.answers ?? [])]
  const asked: string[] = []
  const toasts: string[] = []
  const ws = exportWorkshopFake()
  const busy = ws.busy
  const exp = useWorkshopExport(ws, {
    encode: async () => null,
    toast: (t) => void toasts.push(t),
    confirmDialog: async (o: any) => {
      asked.push(o.message)
      return answers.shift() as any
    },
    services: {
      openFolder: async () => '/out',
      saveFile: async (o: any) => '/picked/' + o.defaultPath,
      exists: async (p: string) => {
        if (unseen.has(p)) throw new Error('exists failed')
        return files.has(p)
      },
      readBytes: async (p: string) => {
        const code = unseen.get(p)
        if (code) throw Object.assign(new Error(code), { code })
        if (!files.has(p)) throw Object.assign(new Error('文件或文件夹不存在'), { code: 'not_found' })
        return new Uint8Array()
      },
      writeBytes: async (p: string, b: Uint8Array) => {
        if (opts.failWrite?.(p)) throw new Error('EACCES')
        files.set(p, new TextDecoder().decode(b))
      },
      confirmOverwriteNative: async () => null,
    },
  })
  return { exp, files, asked, toasts, busy }
}

describe('exporting workshop items to disk', () => {
  it.each([
    {
      what: 'a clash copied',
      onDisk: ['/out/a.jpg'],
      answers: ['copy'],
      written: { '/out/a 副本.jpg': 'a.jpg', '/out/b.jpg': 'b.jpg', '/out/c.jpg': 'c.jpg' },
      toast: '已导出 3 张图片（原始），1 张另存为副本',
      asked: 1,
    },
    {
      what: 'overwrite once, then every clash without asking',
      onDisk: ['/out/a.jpg', '/out/c.jpg'],
      answers: ['overwrite'],
      written: { '/out/a.jpg': 'a.jpg', '/out/b.jpg': 'b.jpg', '/out/c.jpg': 'c.jpg' },
      toast: '已导出 3 张图片（原始），覆盖 2 张同名文件',
      asked: 1,
    },
    {
      what: 'cancel stops and keeps what was written',
      onDisk: ['/out/b.jpg'],
      answers: ['cancel'],
      written: { '/out/a.jpg': 'a.jpg', '/out/b.jpg': 'old' },
      toast: '已取消导出，已写入 1 张',
      asked: 1,
    },
    {
      what: 'a second copy gets the next copy name',
      onDisk: ['/out/a.jpg', '/out/a 副本.jpg'],
      answers: ['copy'],
      written: { '/out/a 副本1.jpg': 'a.jpg' },
      toast: '已导出 3 张图片（原始），1 张另存为副本',
      asked: 1,
    },
  ])('$what', async ({ onDisk, answers, written, toast, asked }) => {
    const t = setup({ onDisk, answers })
    await t.exp.exportToDisk([item('a.jpg'), item('b.jpg'), item('c.jpg')])
    for (const [path, content] of Object.entries(written)) expect(t.files.get(path)).toBe(content)
    expect(t.toasts.at(-1)).toBe(toast)
    expect(t.asked).toHaveLength(asked)
    expect(t.busy.value).toBe(false)
  })

  it('an item named "../evil" is written inside the chosen folder', async () => {
    const t = setup()
    await t.exp.exportToDisk([item('../evil.jpg'), item('ok.jpg')])
    expect([...t.files.keys()].sort()).toEqual(['/out/_evil.jpg', '/out/ok.jpg'])
  })

  it('failures are counted and the rest is written; all failing says so', async () => {
    const t = setup({ failWrite: (p) => p === '/out/a.jpg' })
    const r = await t.exp.exportToDisk([item('a.jpg'), item('b.jpg')])
    expect(r).toMatchObject({ ok: true, value: { exported: 1, failed: 1 } })
    expect(t.toasts.at(-1)).toBe('已导出 1 张图片（原始），1 张失败')
    const all = setup({ failWrite: () => true })
    expect(await all.exp.exportToDisk([item('a.jpg'), item('b.jpg')])).toMatchObject({ ok: false, code: 'failed' })
    expect(all.files.size).toBe(0)
    expect(all.toasts.at(-1)).toBe('没有图片导出成功，请检查控制台')
  })

  it('one item goes through the save dialog and is marked exported', async () => {
    const t = setup()
    const one = item('x.png')
    one.mime = 'image/png'
    await t.exp.exportToDisk([one])
    expect(t.files.get('/picked/x.png')).toBe('x.png')
    expect([one.exported, one.processed]).toEqual([true, true])
  })

  // The exists check fails: a read decides, and a path neither can look at is never written over.
  it.each([
    {
      what: 'the read finds nothing: written',
      unseen: { '/out/a.jpg': 'not_found' },
      answers: [],
      written: { '/out/a.jpg': 'a.jpg', '/out/b.jpg': 'b.jpg' },
      result: { ok: true, value: { exported: 2, failed: 0 } },
      asked: 0,
    },
    {
      what: 'the read finds a file: the clash question',
      onDisk: ['/out/a.jpg'],
      unseen: { '/out/a.jpg': '' },
      answers: ['copy'],
      written: { '/out/a.jpg': 'old', '/out/a 副本.jpg': 'a.jpg', '/out/b.jpg': 'b.jpg' },
      result: { ok: true, value: { exported: 2, copied: 1 } },
      asked: 1,
    },
    {
      what: 'the read is refused: that item is not written and counts as failed',
      onDisk: ['/out/a.jpg'],
      unseen: { '/out/a.jpg': 'permission_denied' },
      answers: [],
      written: { '/out/a.jpg': 'old', '/out/b.jpg': 'b.jpg' },
      result: { ok: true, value: { exported: 1, failed: 1 } },
      asked: 0,
    },
    {
      what: 'a copy name that cannot be looked at is not taken',
      onDisk: ['/out/a.jpg', '/out/a 副本.jpg'],
      unseen: { '/out/a 副本.jpg': 'failed' },
      answers: ['copy'],
      written: { '/out/a.jpg': 'old', '/out/a 副本.jpg': 'old', '/out/b.jpg': 'b.jpg' },
      result: { ok: true, value: { exported: 1, failed: 1 } },
      asked: 1,
    },
  ] as { what: string; onDisk?: string[]; unseen: Record<string, string>; answers: string[]; written: Record<string, string>; result: object; asked: number }[])('exists fails, $what', async ({ onDisk, unseen, answers, written, result, asked }) => {
    const t = setup({ onDisk, unseen, answers })
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    const warns = vi.spyOn(console, 'warn').mockImplementation(() => {})
    try {
      expect(await t.exp.exportToDisk([item('a.jpg'), item('b.jpg')])).toMatchObject(result)
    } finally {
      errors.mockRestore()
      warns.mockRestore()
    }
    expect(Object.fromEntries(t.files)).toEqual(written)
    expect(t.asked).toHaveLength(asked)
  })
})
