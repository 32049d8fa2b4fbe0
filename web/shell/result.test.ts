import { readFileSync } from 'node:fs'
import { describe, expect, it } from 'vitest'
import { attempt, failureOf, HOST_ERROR_CODES } from './result'

describe('failure codes', () => {
  it('are the host\'s own names, in its order', () => {
    const header = readFileSync(new URL('../../host/core/result.h', import.meta.url), 'utf8')
    const body = /enum class Errc\s*\{([^}]*)\}/.exec(header)?.[1] ?? ''
    const names = body
      .split('\n')
      .map((line) => line.replace(/\/\/.*$/, '').trim())
      .join('')
      .split(',')
      .map((name) => name.trim())
      .filter(Boolean)
    expect(names.length).toBeGreaterThan(0)
    expect([...HOST_ERROR_CODES]).toEqual(names)
  })
})

describe('failures from caught errors', () => {
  it.each([
    ['an Error with a host code', Object.assign(new Error('磁盘空间不足'), { code: 'no_space' }), 'no_space', '磁盘空间不足'],
    ['an Error with a code the host never sends', Object.assign(new Error('坏了'), { code: 'weird' }), 'failed', '坏了'],
    ['a plain object from the bridge', { code: 'not_found', message: '找不到文件' }, 'not_found', '找不到文件'],
    ['a string', '读取失败', 'failed', '读取失败'],
    ['an Error without text', new Error(''), 'failed', '操作失败'],
    ['nothing', undefined, 'failed', '操作失败'],
  ])('%s', (_name, e, code, message) => {
    expect(failureOf(e)).toEqual({ ok: false, code, message })
  })

  it('attempt answers the value or the failure thrown', async () => {
    expect(await attempt(async () => 3)).toEqual({ ok: true, value: 3 })
    expect(await attempt(async () => Promise.reject(Object.assign(new Error('x'), { code: 'canceled' })))).toEqual({ ok: false, code: 'canceled', message: 'x' })
  })
})
