// @vitest-environment happy-dom
import { describe, expect, it, vi } from 'vitest'
import {
  createErrorLog,
  ERROR_LOG_ROTATE_BYTES,
  errorLogLine,
  installErrorLog,
  logFailure,
  sanitizeLogText,
  type ErrorLog,
  type ErrorLogFiles,
} from './errorLog'

describe('sanitizeLogText', () => {
  const b64 = 'A'.repeat(300)
  it.each([
    ['password=abc', 'password=[redacted]'],
    ['PassWord: "a b c", next', 'PassWord=[redacted], next'],
    ['{"password":"x"}', '{"password=[redacted]}'],
    ['{"token":"a\\"b","n":1}', '{"token=[redacted],"n":1}'],
    ["api-key='k1'; cookie=c", 'api-key=[redacted]; cookie=[redacted]'],
    ['passwords=abc', 'passwords=[redacted]'],
    ['open url=https://h/x?a=1&password=abc failed', 'open url=https://h/x?a=1&password=[redacted] failed'],
    ['at draw (data:image/png;base64,iVBOR) line', 'at draw ([data-url] line'],
    ['<img src="DATA:text/plain,hi">', '<img src="[data-url]">'],
    ['blob:moravel://localhost/1234 failed', '[blob-url] failed'],
    ['Authorization: Bearer eyJ.abc-def_x', 'Authorization=[redacted] [redacted]'],
    ['header bearer abc.DEF+/=~', 'header Bearer [redacted]'],
    [`x ${b64}== y`, 'x [base64] y'],
    [`x ${'A'.repeat(255)} y`, `x ${'A'.repeat(255)} y`],
    [null, ''],
    [undefined, ''],
    [42, '42'],
  ])('%j → %j', (input, expected) => {
    expect(sanitizeLogText(input)).toBe(expected)
  })

  // The account forms' own field names, as they appear in thrown JSON or in "key: value" texts.
  it.each([
    ['password', true],
    ['oldPassword', true],
    ['newPassword', true],
    ['confirmPassword', true],
    ['OLD_PASSWORD', true],
    ['passwordForm', true],
    ['passwd', true],
    ['pwd', true],
    ['pw', true],
    ['newPw', true],
    ['PW', true],
    ['sessionToken', true],
    ['x-api-key', true],
    ['clientSecret', true],
    ['username', false],
    ['accountKey', false],
    ['upward', false],
    ['id', false],
  ])('key %s masked: %s', (key, masked) => {
    for (const text of [`{"${key}":"B1"}`, `${key}: B1`, `${key}=B1`]) {
      const out = sanitizeLogText(text)
      if (masked) expect(out).toBe(text.startsWith('{') ? `{"${key}=[redacted]}` : `${key}=[redacted]`)
      else expect(out).toBe(text)
    }
  })

  // The program's own labels for secrets, with ASCII or full-width colons.
  it.each([
    ['登录失败 密码：abc123', '登录失败 密码：[redacted]'],
    ['密码: abc123', '密码: [redacted]'],
    ['旧密码：a1，新密码：b2；确认密码：b2', '旧密码：[redacted]，新密码：[redacted]；确认密码：[redacted]'],
    ['当前密码 ： x y', '当前密码 ： [redacted] y'],
    ['确认新密码="q w"', '确认新密码=[redacted]'],
    ['口令：s3cret。', '口令：[redacted]。'],
    ['{"新密码":"p\\"q","名称":"n"}', '{"新密码":[redacted],"名称":"n"}'],
    ['密码：「a b」后', '密码：[redacted]后'],
    // Texts that only talk about passwords stay as they are.
    ['密码错误，请重试', '密码错误，请重试'],
    ['新密码至少需要 6 位字符', '新密码至少需要 6 位字符'],
    ['[UserCenter] 修改密码失败', '[UserCenter] 修改密码失败'],
  ])('%j → %j', (input, expected) => {
    expect(sanitizeLogText(input)).toBe(expected)
  })

  // Other ways a secret is written down: a linking word, full-width signs,
  // traditional characters, a zero-width character before the colon.
  it.each([
    ['登录密码为：abc', '登录密码为：[redacted]'],
    ['密码是 abc', '密码是 [redacted]'],
    ['密码为 abc，请牢记', '密码为 [redacted]，请牢记'],
    ['口令＝xyz', '口令＝[redacted]'],
    ['密碼：abc', '密碼：[redacted]'],
    ['新密碼: abc', '新密碼: [redacted]'],
    ['密鑰=k9', '密鑰=[redacted]'],
    ['密码\u200B：abc', '密码\u200B：[redacted]'],
    ['密码\uFEFF: abc', '密码\uFEFF: [redacted]'],
    ['password\u200B: abc', 'password=[redacted]'],
    ['password＝abc', 'password=[redacted]'],
    ['token：abc', 'token=[redacted]'],
    ['pass: p', 'pass=[redacted]'],
    ['PASS=p q', 'PASS=[redacted] q'],
    ['user_pass=p', 'user_pass=[redacted]'],
    // Ordinary words that only look alike stay as they are.
    ['密码是否正确', '密码是否正确'],
    ['密码为空', '密码为空'],
    ['密码是必填项', '密码是必填项'],
    ['口令为必填', '口令为必填'],
    ['bypass: 1', 'bypass: 1'],
    ['passport=E123', 'passport=E123'],
    ['compass=north', 'compass=north'],
    ['tests passed: 3', 'tests passed: 3'],
  ])('%j → %j', (input, expected) => {
    expect(sanitizeLogText(input)).toBe(expected)
  })

  // A URL's user-info, keys of more than one word, and a secret told in a sentence.
  it.each([
    ['fetch https://user:secret@host/x failed', 'fetch https://[redacted]@host/x failed'],
    ['git clone https://ghp_abc123@host/r.git', 'git clone https://[redacted]@host/r.git'],
    ['ftp://u:p@h:21/a', 'ftp://[redacted]@h:21/a'],
    ['api key: abc', 'api key=[redacted]'],
    ['API Key = abc', 'API Key=[redacted]'],
    ['apikey=abc', 'apikey=[redacted]'],
    ['private_key=abc', 'private_key=[redacted]'],
    ['{"private_key":"-----BEGIN x"}', '{"private_key=[redacted]}'],
    ['private key: abc', 'private key=[redacted]'],
    ['access_key=abc', 'access_key=[redacted]'],
    ['accessKey: abc', 'accessKey=[redacted]'],
    ['secret=abc', 'secret=[redacted]'],
    ['?client_secret=abc', '?client_secret=[redacted]'],
    ['password is x', 'password is [redacted]'],
    ['the Password is "a b" here', 'the Password is [redacted] here'],
    ['密码为x', '密码为[redacted]'],
    ['密码为abc，请牢记', '密码为[redacted]，请牢记'],
    ['口令是“a b”', '口令是[redacted]'],
    // Ordinary words and addresses that only look alike stay as they are.
    ['https://host/a@b', 'https://host/a@b'],
    ['mail user@host.cn', 'mail user@host.cn'],
    ['monkey: 1', 'monkey: 1'],
    ['this is fine', 'this is fine'],
    ['密码为空', '密码为空'],
    ['密码为必填项', '密码为必填项'],
  ])('%j → %j', (input, expected) => {
    expect(sanitizeLogText(input)).toBe(expected)
  })

  it('masks every credential of a rejected form, whatever the prefix', () => {
    const out = sanitizeLogText('{"password":"A","oldPassword":"B","newPassword":"C","confirmPassword":"D","username":"u"}')
    expect(out).not.toMatch(/"[ABCD]"/)
    expect(out).toContain('"username":"u"')
  })

  it('cuts a long text at 8000 characters', () => {
    const out = sanitizeLogText('x '.repeat(4500))
    expect(out).toBe('x '.repeat(4000) + '…[truncated]')
  })

  it('never throws for a value without a text form', () => {
    expect(sanitizeLogText(Object.create(null))).toBe('[object Object]')
  })
})

describe('errorLogLine', () => {
  const now = new Date('2026-01-02T03:04:05.678Z')
  const parse = (line: string) => {
    expect(line.endsWith('\n')).toBe(true)
    return JSON.parse(line)
  }

  it('writes an error with its name, masked message and stack, fields in order', () => {
    const err = new TypeError('bad password=abc')
    err.stack = 'TypeError: at f data:text/javascript,1'
    const line = errorLogLine('vue.error', err, { info: 'setup function' }, now)
    expect(Object.keys(parse(line))).toEqual(['time', 'kind', 'message', 'name', 'stack', 'extra'])
    expect(parse(line)).toEqual({
      time: '2026-01-02T03:04:05.678Z',
      kind: 'vue.error',
      message: 'bad password=[redacted]',
      name: 'TypeError',
      stack: 'TypeError: at f [data-url]',
      extra: { info: 'setup function' },
    })
  })

  it('masks every field the same way, the name too', () => {
    const err = new Error('m')
    err.name = 'LoginError password=abc https://u:p@h'
    err.stack = 'at f token=t'
    const entry = parse(errorLogLine('vue.error api_key=k', err, { info: 'secret: s' }, now))
    expect(entry).toEqual({
      time: '2026-01-02T03:04:05.678Z',
      kind: 'vue.error api_key=[redacted]',
      message: 'm',
      name: 'LoginError password=[redacted] https://[redacted]@h',
      stack: 'at f token=[redacted]',
      extra: { info: 'secret=[redacted]' },
    })
  })

  it.each([
    ['a string', 'plain text', 'plain text'],
    ['an object as JSON', { password: 'x', n: 1 }, '{"password=[redacted],"n":1}'],
    ['undefined as text', undefined, ''],
    ['a value JSON cannot take', 10n, '10'],
  ])('message of %s', (_what, value, message) => {
    const entry = parse(errorLogLine('unhandledrejection', value, undefined, now))
    expect(entry).toEqual({ time: '2026-01-02T03:04:05.678Z', kind: 'unhandledrejection', message })
  })

  it('turns extra values into masked text and leaves out an empty extra', () => {
    expect(parse(errorLogLine('window.error', 'x', { lineno: 0, filename: 'blob:abc' }, now)).extra).toEqual({
      lineno: '0',
      filename: '[blob-url]',
    })
    expect(parse(errorLogLine('window.error', 'x', {}, now))).not.toHaveProperty('extra')
  })
})

/** File services over an in-memory folder; `hold` keeps appends waiting until released. */
function memoryFiles() {
  const files = new Map<string, string>()
  const calls: string[] = []
  const held: Array<() => void> = []
  const state = { hold: false, failAppend: false, failRename: false }
  const io: ErrorLogFiles = {
    appLocalDataDir: async () => '/data',
    join: async (...p) => p.join('/'),
    mkdir: async (p) => void calls.push('mkdir ' + p),
    stat: async (p) => {
      if (!files.has(p)) throw new Error('not found')
      return { size: files.get(p)!.length }
    },
    exists: async (p) => files.has(p),
    remove: async (p) => void files.delete(p),
    rename: async (from, to) => {
      if (state.failRename) throw new Error('busy')
      files.set(to, files.get(from)!)
      files.delete(from)
    },
    writeText: async (p, text, opts) => {
      if (opts?.append) {
        calls.push('append')
        if (state.hold) await new Promise<void>((r) => held.push(r))
        if (state.failAppend) throw new Error('disk full')
        files.set(p, (files.get(p) ?? '') + text)
      } else files.set(p, text)
    },
  }
  return { io, files, calls, held, state }
}

const LOG = '/data/logs/error.log'
const messages = (text: string | undefined) => (text ?? '').trim().split('\n').filter(Boolean).map((l) => JSON.parse(l).message)
const idle = (log: ErrorLog) => vi.waitFor(() => expect(log.waiting).toBe(0))

describe('createErrorLog', () => {
  it('creates the folder once and appends lines in batches of ten', async () => {
    const m = memoryFiles()
    const log = createErrorLog(m.io)
    m.state.hold = true
    for (let i = 0; i < 12; i++) log.writeErrorLog('window.error', 'e' + i)
    await vi.waitFor(() => expect(m.held.length).toBe(1))
    m.state.hold = false
    m.held.shift()!()
    await idle(log)
    await vi.waitFor(() => expect(messages(m.files.get(LOG))).toHaveLength(12))
    expect(messages(m.files.get(LOG))).toEqual(Array.from({ length: 12 }, (_, i) => 'e' + i))
    expect(m.calls).toEqual(['mkdir /data/logs', 'append', 'append', 'append'])
  })

  it('drops the oldest lines while more than twenty wait', async () => {
    const m = memoryFiles()
    const log = createErrorLog(m.io)
    m.state.hold = true
    log.writeErrorLog('window.error', 'first')
    await vi.waitFor(() => expect(m.held.length).toBe(1))
    for (let i = 0; i < 25; i++) log.writeErrorLog('window.error', 'e' + i)
    expect(log.waiting).toBe(20)
    m.state.hold = false
    m.held.shift()!()
    await idle(log)
    await vi.waitFor(() => expect(messages(m.files.get(LOG))).toHaveLength(21))
    expect(messages(m.files.get(LOG))).toEqual(['first', ...Array.from({ length: 20 }, (_, i) => 'e' + (i + 5))])
  })

  it('writes nothing more after one failed append', async () => {
    const m = memoryFiles()
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const log = createErrorLog(m.io)
    m.state.failAppend = true
    log.writeErrorLog('window.error', 'lost')
    await vi.waitFor(() => expect(log.disabled).toBe(true))
    m.state.failAppend = false
    log.writeErrorLog('window.error', 'later')
    await log.drainErrorLog()
    expect(m.calls.filter((c) => c === 'append')).toHaveLength(1)
    expect(m.files.has(LOG)).toBe(false)
    expect(warn).toHaveBeenCalledWith('[error.log] 写入失败，本次会话不再尝试写日志')
    warn.mockRestore()
  })

  it('a failure to find the folder disables the log and clears the cached path', async () => {
    const m = memoryFiles()
    vi.spyOn(console, 'warn').mockImplementationOnce(() => {})
    m.io.mkdir = async () => {
      throw new Error('no access')
    }
    const log = createErrorLog(m.io)
    await expect(log.errorLogPath()).rejects.toThrow('no access')
    log.writeErrorLog('window.error', 'x')
    await vi.waitFor(() => expect(log.disabled).toBe(true))
  })

  it.each([
    ['moves a full file aside, replacing an older one', false, { [LOG]: 'new\n', [LOG + '.1']: 'full' }],
    ['empties the file when it cannot be moved', true, { [LOG]: 'new\n' }],
  ])('rotation %s', async (_what, failRename, expected) => {
    const m = memoryFiles()
    m.files.set(LOG, 'x'.repeat(ERROR_LOG_ROTATE_BYTES))
    m.files.set(LOG + '.1', 'old')
    m.state.failRename = failRename
    const log = createErrorLog(m.io)
    log.writeErrorLog('window.error', 'new')
    await idle(log)
    await vi.waitFor(() => expect(messages(m.files.get(LOG))).toEqual(['new']))
    if (!failRename) expect(m.files.get(LOG + '.1')).toBe('x'.repeat(ERROR_LOG_ROTATE_BYTES))
    expect([...m.files.keys()].sort()).toEqual(Object.keys(expected).sort())
  })

  it('leaves a file below 1 MiB in place', async () => {
    const m = memoryFiles()
    m.files.set(LOG, 'x'.repeat(ERROR_LOG_ROTATE_BYTES - 1))
    await createErrorLog(m.io).rotateErrorLog(LOG)
    expect(m.files.has(LOG + '.1')).toBe(false)
  })
})

describe('installErrorLog', () => {
  function recorder() {
    const written: Array<[string, unknown, unknown]> = []
    const log = { writeErrorLog: (k: string, e: unknown, x?: unknown) => void written.push([k, e, x]) } as unknown as ErrorLog
    return { log, written }
  }

  it('records window errors and rejections, but not failed loads of elements', () => {
    const { log, written } = recorder()
    const target = new EventTarget()
    installErrorLog(null, { target, log })
    const err = new Error('boom')
    target.dispatchEvent(Object.assign(new Event('error'), { error: err, filename: 'a.js', lineno: 3, colno: 4 }))
    target.dispatchEvent(Object.assign(new Event('unhandledrejection'), { reason: { password: 'x' } }))
    const img = document.createElement('img')
    const failedLoad = new Event('error')
    Object.defineProperty(failedLoad, 'target', { value: img })
    target.dispatchEvent(failedLoad)
    expect(written).toEqual([
      ['window.error', err, { filename: 'a.js', lineno: 3, colno: 4 }],
      ['unhandledrejection', { password: 'x' }, undefined],
    ])
  })

  it('wraps the framework error handler and still calls the previous one', () => {
    const { log, written } = recorder()
    const previous = vi.fn()
    const app = { config: { errorHandler: previous } }
    installErrorLog(app, { target: new EventTarget(), log })
    const err = new Error('render')
    app.config.errorHandler(err, null, 'render function')
    expect(written).toEqual([['vue.error', err, { info: 'render function' }]])
    expect(previous).toHaveBeenCalledWith(err, null, 'render function')
  })

  it('records a handled failure, with where it happened, in the installed log', () => {
    const { log, written } = recorder()
    installErrorLog(null, { target: new EventTarget(), log })
    const failure = { ok: false, code: 'failed', message: 'QuotaExceededError' }
    logFailure('[PhotoWorkshop] 保存编辑现场失败', failure)
    expect(written).toEqual([['failure', failure, { where: '[PhotoWorkshop] 保存编辑现场失败' }]])
  })
})
