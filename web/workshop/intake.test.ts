import { describe, expect, it } from 'vitest'
import type { IntakeItem } from '../shell'
import { intakeInOrder, type IntakeDeps, type IntakeSource } from './intake'

const ok = (index: number, hash = `h${index}`): IntakeItem => ({
  index,
  ok: true,
  hash,
  size: 1,
  width: 2,
  height: 1,
  format: 'jpeg',
  tile: `t${hash}`,
  stage: `s${hash}`,
})

/** A host that answers the path job in the given groups (indexes into the job's paths). */
function fakeHost(groups: IntakeItem[][], opts: { failBytes?: boolean } = {}) {
  const jobs: string[][] = []
  const posted: number[] = []
  const deps: IntakeDeps = {
    workshopIntake(paths) {
      jobs.push([...paths])
      async function* gen() {
        for (const g of groups) {
          await new Promise((r) => setTimeout(r, 0))
          yield g
        }
      }
      return { groups: gen(), cancel() {} }
    },
    async intakeBytes(bytes) {
      posted.push(bytes[0])
      if (opts.failBytes) return { index: 0, ok: false, code: 'invalid_data', message: '无法解析该图片' }
      return ok(0, `b${bytes[0]}`)
    },
  }
  return { deps, jobs, posted }
}

async function run(sources: IntakeSource[], host: ReturnType<typeof fakeHost>) {
  const seen: Array<{ index: number; ok: boolean; hash?: string; kept: boolean }> = []
  await intakeInOrder(
    sources,
    (index, a) => seen.push({ index, ok: a.result.ok, hash: a.result.ok ? a.result.hash : undefined, kept: !!a.bytes }),
    host.deps,
  )
  return seen
}

describe('intake in the order of the sources', () => {
  it('hands answers on in source order although the host finishes them out of order', async () => {
    const host = fakeHost([[ok(2), ok(0)], [ok(1)]])
    const seen = await run([{ readPath: '/a' }, { readPath: '/b' }, { readPath: '/c' }], host)
    expect(host.jobs).toEqual([['/a', '/b', '/c']])
    expect(seen.map((s) => [s.index, s.hash])).toEqual([
      [0, 'h0'],
      [1, 'h1'],
      [2, 'h2'],
    ])
  })

  it('mixes byte sources with path sources, keeping only the bytes of sources without a path', async () => {
    const host = fakeHost([[ok(0, 'p-one')]])
    const seen = await run([{ bytes: new Uint8Array([7]) }, { readPath: '/one' }, { load: async () => new Uint8Array([9]) }], host)
    expect(seen).toEqual([
      { index: 0, ok: true, hash: 'b7', kept: true },
      { index: 1, ok: true, hash: 'p-one', kept: false },
      { index: 2, ok: true, hash: 'b9', kept: true },
    ])
  })

  it.each([
    ['a missing file with a fallback takes the fallback bytes', { index: 0, ok: false, code: 'not_found', message: '找不到' }, true, [{ index: 0, ok: true, hash: 'b5', kept: true }]],
    ['a picture that cannot be decoded does not', { index: 0, ok: false, code: 'invalid_data', message: '无法解析' }, true, [{ index: 0, ok: false, hash: undefined, kept: false }]],
    ['a missing file without a fallback fails', { index: 0, ok: false, code: 'not_found', message: '找不到' }, false, [{ index: 0, ok: false, hash: undefined, kept: false }]],
  ] as const)('%s', async (_label, answer, withFallback, expected) => {
    const host = fakeHost([[answer as IntakeItem]])
    const src: IntakeSource = { readPath: '/lib/x.jpg', ...(withFallback ? { fallback: async () => new Uint8Array([5]) } : {}) }
    expect(await run([src], host)).toEqual(expected)
  })

  it('answers every source even when the host stops early or cannot read the bytes', async () => {
    const host = fakeHost([[ok(1)]], { failBytes: true })
    const seen = await run([{ readPath: '/a' }, { readPath: '/b' }, { bytes: new Uint8Array([1]) }, {}], host)
    expect(seen.map((s) => [s.index, s.ok])).toEqual([
      [0, false],
      [1, true],
      [2, false],
      [3, false],
    ])
  })
})
