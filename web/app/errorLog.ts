// The page's log of uncaught errors: window errors, unhandled rejections and
// errors the UI framework caught. Lines are JSON objects appended to
// logs/error.log in the program's local data folder; embedded data, blob
// URLs, credentials (English keys and the program's Chinese labels for
// secrets) and long base64 runs are masked and every text is capped.
// The file is rotated at 1 MiB; the first failed write switches the log off
// for the rest of the page's life.
import {
  appLocalDataDir,
  exists,
  join,
  mkdir,
  remove,
  rename,
  stat,
  writeText,
} from '../shell'

export const ERROR_LOG_ROTATE_BYTES = 1024 * 1024
export const ERROR_LOG_TEXT_MAX = 8000
export const ERROR_LOG_QUEUE_MAX = 20
export const ERROR_LOG_BATCH = 10

/** "failure": a failure the program handled but that left something undone (a write that did not happen). */
export type ErrorLogKind = 'window.error' | 'unhandledrejection' | 'vue.error' | 'failure'

export interface ErrorLogEntry {
  time: string
  kind: string
  message: string
  name?: string
  stack?: string
  extra?: Record<string, string>
}

// A key is masked when it contains one of these words, whatever its case and
// whatever stands before or after (oldPassword, confirm_password, sessionToken).
const CREDENTIAL_WORDS = [
  'password', 'passwd', 'pwd', 'token', 'secret', 'authorization', 'apikey', 'api_key', 'api-key', 'privatekey',
  'accesskey', 'session', 'cookie',
]
// Too short to look for inside other words: only a whole part of a key (pw, newPw, old_pw, pass, user_pass;
// not bypass or passport).
const CREDENTIAL_PARTS = ['pw', 'pass']
// Two parts in a row, however they are joined (api key, private_key, accessKey; not accountKey or monkey).
const CREDENTIAL_PAIRS = [['api', 'key'], ['private', 'key'], ['access', 'key']]

/** Whether a key names a credential. */
export function isCredentialKey(key: string): boolean {
  const lower = key.toLowerCase()
  if (CREDENTIAL_WORDS.some((word) => lower.includes(word))) return true
  const parts = key.replace(/([a-z0-9])([A-Z])/g, '$1 $2').toLowerCase().split(/[^a-z0-9]+/)
  if (parts.some((part) => CREDENTIAL_PARTS.includes(part))) return true
  return parts.some((part, i) => CREDENTIAL_PAIRS.some(([a, b]) => part === a && parts[i + 1] === b))
}

// Blanks between a key and its colon, zero-width characters included (a pasted
// "密码\u200B：x" must not slip through).
const GAP = '[\\s\\u200B-\\u200D\\u2060\\uFEFF]*'
// ASCII or full-width colon or equals sign.
const ASSIGN = '[:：=＝]'

// A key of one or two words (possibly closing a JSON key: "password":"x"), then a colon or "=", or "is" between
// blanks ("password is x"), and its value; a quoted value may hold escaped quotes.
const KEY_VALUE = new RegExp(
  `(?<![\\w.-])([\\w.-]+(?:[ \\t]+[\\w.-]+)?)(?:"?${GAP}${ASSIGN}${GAP}|[ \\t]+([Ii][Ss])[ \\t]+)` +
    `(?:"(?:[^"\\\\]|\\\\.)*"|'(?:[^'\\\\]|\\\\.)*'|[^\\s,;]+)`,
  'g',
)

/** Masks the value of every credential key; the value of another key is searched too (a URL may hold "?token=…"). */
function maskCredentials(text: string): string {
  const pattern = new RegExp(KEY_VALUE.source, 'g')
  let out = ''
  let copied = 0
  for (let m = pattern.exec(text); m !== null; m = pattern.exec(text)) {
    const key = m[1]
    if (isCredentialKey(key)) {
      out += text.slice(copied, m.index) + key + (m[2] ? ` ${m[2]} [redacted]` : '=[redacted]')
      copied = pattern.lastIndex
    } else {
      pattern.lastIndex = m.index + key.length
    }
  }
  return out + text.slice(copied)
}

// The program's own labels for secrets (密码, 旧密码, 新密码, 确认新密码, 口令, 密钥…,
// also in traditional characters), possibly closing a JSON key, then a colon or
// "=" ("密码：x", "登录密码为：x"), or "为"/"是" and a blank ("密码是 x") or a value
// that starts with a Latin letter, a digit, a sign or a quote ("密码为x": before a
// Chinese word, "密码是否正确" and "密码为空" are ordinary words), and the value.
const SECRET_LABEL_VALUE = new RegExp(
  `(密码|密碼|口令|密钥|密鑰)("?${GAP}(?:(?:为|為|是)(?:${GAP}${ASSIGN}|\\s+|(?=[\\x21-\\x7e“「]))|${ASSIGN})${GAP})` +
    `(?:"(?:[^"\\\\]|\\\\.)*"|'(?:[^'\\\\]|\\\\.)*'|“[^”]*”|「[^」]*」|[^\\s,;，；、。]+)`,
  'g',
)

/** Masks the value written after a Chinese secret label ("密码：abc" → "密码：[redacted]"). */
function maskSecretLabels(text: string): string {
  return text.replace(SECRET_LABEL_VALUE, (_all, label: string, colon: string) => label + colon + '[redacted]')
}

const MASKS: ReadonlyArray<(text: string) => string> = [
  (text) => text.replace(/data:[^\s"'<>]*/gi, '[data-url]'),
  (text) => text.replace(/\bblob:[^\s"'<>]*/g, '[blob-url]'),
  // A URL's user-info ("https://user:secret@host", "https://token@host").
  (text) => text.replace(/\b([a-z][a-z0-9+.-]*:\/\/)[^\s/?#@"'<>]+@/gi, '$1[redacted]@'),
  (text) => text.replace(/\bBearer\s+[A-Za-z0-9._~+/=-]+/gi, 'Bearer [redacted]'),
  maskCredentials,
  maskSecretLabels,
  (text) => text.replace(/[A-Za-z0-9+/]{256,}={0,2}/g, '[base64]'),
]

/** Plain text of any value; never throws (an object without a text form gives its tag). */
function textOf(value: unknown): string {
  if (value === null || value === undefined) return ''
  if (typeof value === 'string') return value
  try {
    return String(value)
  } catch {
    return Object.prototype.toString.call(value)
  }
}

/** The value as text with embedded data, credentials and long base64 runs masked, capped at 8000 characters. */
export function sanitizeLogText(value: unknown): string {
  let text = textOf(value)
  for (const mask of MASKS) text = mask(text)
  return text.length > ERROR_LOG_TEXT_MAX ? text.slice(0, ERROR_LOG_TEXT_MAX) + '…[truncated]' : text
}

function messageOf(error: unknown): string {
  if (error instanceof Error) return sanitizeLogText(error.message)
  if (typeof error === 'string') return sanitizeLogText(error)
  let json: string | undefined
  try {
    json = JSON.stringify(error)
  } catch {
    json = undefined
  }
  return sanitizeLogText(json === undefined ? textOf(error) : json)
}

/** One line of the log (ending in "\n") for an error value. */
export function errorLogLine(kind: string, error: unknown, extra?: Record<string, unknown>, now = new Date()): string {
  const entry: ErrorLogEntry = { time: now.toISOString(), kind: sanitizeLogText(kind), message: messageOf(error) }
  if (error instanceof Error) {
    const name = typeof error.name === 'string' ? sanitizeLogText(error.name) : ''
    if (name !== '') entry.name = name
    const stack = sanitizeLogText(error.stack)
    if (stack !== '') entry.stack = stack
  }
  const extraKeys = extra ? Object.keys(extra) : []
  if (extra && extraKeys.length > 0) {
    entry.extra = Object.fromEntries(extraKeys.map((k) => [k, sanitizeLogText(extra[k])]))
  }
  try {
    return JSON.stringify(entry) + '\n'
  } catch {
    return JSON.stringify({ time: entry.time, kind: entry.kind, message: '[unserializable]' }) + '\n'
  }
}

/** The file services the log writes through. */
export interface ErrorLogFiles {
  appLocalDataDir(): Promise<string>
  join(...parts: string[]): Promise<string>
  mkdir(path: string, opts: { recursive: boolean }): Promise<void>
  stat(path: string): Promise<{ size: number }>
  exists(path: string): Promise<boolean>
  remove(path: string): Promise<void>
  rename(from: string, to: string): Promise<void>
  writeText(path: string, text: string, opts?: { append?: boolean }): Promise<void>
}

export interface ErrorLog {
  writeErrorLog(kind: ErrorLogKind, error: unknown, extra?: Record<string, unknown>): void
  /** Writes the waiting lines unless a write is already running (which then writes them). */
  drainErrorLog(): Promise<void>
  errorLogPath(): Promise<string>
  rotateErrorLog(path: string): Promise<void>
  readonly disabled: boolean
  readonly waiting: number
}

export function createErrorLog(files: ErrorLogFiles): ErrorLog {
  const queue: string[] = []
  let writing = false
  let disabled = false
  let cachedPath: string | null = null

  async function errorLogPath(): Promise<string> {
    if (cachedPath !== null) return cachedPath
    try {
      const folder = await files.join(await files.appLocalDataDir(), 'logs')
      await files.mkdir(folder, { recursive: true })
      cachedPath = await files.join(folder, 'error.log')
      return cachedPath
    } catch (e) {
      cachedPath = null
      throw e
    }
  }

  async function rotateErrorLog(path: string): Promise<void> {
    let size: number
    try {
      size = Number((await files.stat(path)).size)
    } catch {
      return // no file yet: the append creates it
    }
    if (!(size >= ERROR_LOG_ROTATE_BYTES)) return
    const older = path + '.1'
    try {
      if (await files.exists(older)) await files.remove(older)
      await files.rename(path, older)
    } catch {
      try {
        await files.writeText(path, '')
      } catch {
        // the append below still runs; it decides whether the log goes on
      }
    }
  }

  async function drainErrorLog(): Promise<void> {
    if (writing || disabled) return
    writing = true
    try {
      while (queue.length > 0 && !disabled) {
        const batch = queue.splice(0, ERROR_LOG_BATCH)
        const path = await errorLogPath()
        await rotateErrorLog(path)
        await files.writeText(path, batch.join(''), { append: true })
      }
    } catch {
      disabled = true
      queue.length = 0
      console.warn('[error.log] 写入失败，本次会话不再尝试写日志')
    } finally {
      writing = false
    }
    if (queue.length > 0 && !disabled) await drainErrorLog()
  }

  function writeErrorLog(kind: ErrorLogKind, error: unknown, extra?: Record<string, unknown>): void {
    if (disabled) return
    try {
      queue.push(errorLogLine(kind, error, extra))
      while (queue.length > ERROR_LOG_QUEUE_MAX) queue.shift()
    } catch {
      return // recording never throws into the code that failed
    }
    void drainErrorLog()
  }

  return {
    writeErrorLog,
    drainErrorLog,
    errorLogPath,
    rotateErrorLog,
    get disabled() {
      return disabled
    },
    get waiting() {
      return queue.length
    },
  }
}

/** The part of the UI application object the log hooks into. */
export interface ErrorHandlingApp {
  config?: { errorHandler?(err: unknown, instance: unknown, info: string): void }
}

export interface InstallOptions {
  target?: EventTarget
  log?: ErrorLog
}

let shellLog: ErrorLog | null = null
/** The log the page installed at boot; null outside the desktop program. */
let installedLog: ErrorLog | null = null

/**
 * Records a handled failure (kind "failure", `where` as extra) in the
 * installed log; nothing outside the desktop program. Never throws.
 */
export function logFailure(where: string, error: unknown): void {
  installedLog?.writeErrorLog('failure', error, { where })
}

function defaultLog(): ErrorLog {
  shellLog ??= createErrorLog({ appLocalDataDir, join, mkdir, stat, exists, remove, rename, writeText })
  return shellLog
}

/**
 * Records uncaught errors of the page into the log: window errors (not failed
 * loads of elements), unhandled rejections and errors of the UI framework,
 * whose previous handler still runs.
 */
export function installErrorLog(app: ErrorHandlingApp | null | undefined, opts: InstallOptions = {}): void {
  const target = opts.target ?? window
  const log = opts.log ?? defaultLog()
  installedLog = log

  target.addEventListener('error', (event) => {
    const e = event as ErrorEvent
    if (e.target && e.target !== target) return
    log.writeErrorLog('window.error', e.error ?? e.message, {
      filename: e.filename || '',
      lineno: e.lineno || 0,
      colno: e.colno || 0,
    })
  })
  target.addEventListener('unhandledrejection', (event) => {
    log.writeErrorLog('unhandledrejection', (event as PromiseRejectionEvent).reason)
  })

  const config = app?.config
  if (!config) return
  const previous = config.errorHandler
  config.errorHandler = (err, instance, info) => {
    log.writeErrorLog('vue.error', err, { info })
    if (previous) previous(err, instance, info)
    else console.error(err)
  }
}
