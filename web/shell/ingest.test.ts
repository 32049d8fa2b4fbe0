import { afterEach, describe, expect, it, vi } from 'vitest'
import { INGEST_CHUNK, ingestFiles, type IngestResult } from './index'
import { fromWire } from './ingest'

interface Call {
  paths: string[]
  exts: string[]
  library: string
  answer: (value: unknown) => void
  fail: (e: unknown) => void
}

function installHost() {
  const calls: Call[] = []
  const invoke = vi.fn(
    (cmd: string, args: { paths: string[]; exts: string[]; library: string }) =>
      new Promise((answer, fail) => {
        expect(cmd).toBe('ingest_files')
        calls.push({ ...args, answer, fail })
      }),
  )
  ;(globalThis as { window?: object }).window = {
    __MORAVEL_HOST__: { invoke, listen: vi.fn(), platform: 'linux', customTitleBar: true },
  }
  return calls
}

const good = (path: string) => ({
  ok: true,
  hash: `h-${path}`,
  size: 3,
  width: 4,
  height: 2,
  format: 'jpeg',
  thumb: btoa('\xff\xd8\x01'),
  originalPath: `ab/${path}.jpg`,
  originalError: '',
})

const until = async (cond: () => boolean) => {
  while (!cond()) await new Promise((r) => setTimeout(r, 0))
}

afterEach(() => {
  delete (globalThis as { window?: object }).window
})

describe('ingestFiles', () => {
  it('asks in groups, one group ahead, and yields the outcomes in the order of the paths', async () => {
    const calls = installHost()
    const paths = Array.from({ length: INGEST_CHUNK * 2 + 3 }, (_, i) => `/p/${i}.jpg`)
    const got: IngestResult[] = []
    const run = (async () => {
      for await (const r of ingestFiles(paths, paths.map(() => 'jpg'), '/lib')) got.push(r)
    })()
    await until(() => calls.length === 2)
    expect(calls.map((c) => c.paths.length)).toEqual([INGEST_CHUNK, INGEST_CHUNK])
    expect(calls[0].library).toBe('/lib')
    // the second group answers first; nothing is yielded before the first
    calls[1].answer(calls[1].paths.map(good))
    await new Promise((r) => setTimeout(r, 0))
    expect(got).toEqual([])
    calls[0].answer(calls[0].paths.map((p, i) => (i === 1 ? { ok: false, error: '图片解码失败', code: 'invalid_data' } : good(p))))
    await until(() => calls.length === 3)
    calls[2].answer(calls[2].paths.map(good))
    await run
    expect(got).toHaveLength(paths.length)
    expect(got[1]).toEqual({ ok: false, code: 'invalid_data', message: '图片解码失败' })
    const first = got[0] as Extract<IngestResult, { ok: true }>
    expect(first.hash).toBe('h-/p/0.jpg')
    expect([...first.thumb]).toEqual([0xff, 0xd8, 0x01])
    expect(got.map((r) => (r.ok ? r.hash : 'x'))).toEqual(paths.map((p, i) => (i === 1 ? 'x' : `h-${p}`)))
  })

  it('passes a refused group on to the caller', async () => {
    const calls = installHost()
    const run = (async () => {
      for await (const _ of ingestFiles(['/a.jpg'], ['jpg'], '/elsewhere')) void _
    })()
    await until(() => calls.length === 1)
    calls[0].fail({ message: '不在允许访问的范围内', code: 'out_of_scope' })
    await expect(run).rejects.toThrow('不在允许访问的范围内')
  })
})

describe('one picture answer, checked where it arrives', () => {
  it.each([
    ['a failure with a code the page knows', { ok: false, error: '没有空间', code: 'no_space' }, { ok: false, code: 'no_space', message: '没有空间' }],
    ['a failure with a code it does not know', { ok: false, error: '出错了', code: 'weird' }, { ok: false, code: 'failed', message: '出错了' }],
    ['a failure without text or code', { ok: false }, { ok: false, code: 'failed', message: '' }],
    ['a success that names no picture', { ok: true, size: 3 }, { ok: false, code: 'invalid_data', message: '主程序的回答不完整' }],
  ])('%s', (_label, wire, expected) => {
    expect(fromWire(wire)).toEqual(expected)
  })

  it('reads a success with fields of the wrong kind as empty ones', () => {
    const res = fromWire({ ok: true, hash: 'ab', size: -1, width: 'x' as unknown as number, format: 7 as unknown as string })
    expect(res).toMatchObject({ ok: true, hash: 'ab', size: 0, width: 0, height: 0, format: '', originalPath: '', originalError: '' })
  })
})
