// The page's one shape for an outcome that can fail: a value, or a code and a
// Chinese message the user can be shown as it is. The codes are the host's own
// names for its failures, so an answer from the host keeps its code on the way
// up; `canceled` is the page's only addition (the user stopped the work).

/** The message of an Error, else the value as text. */
export function errorText(e: unknown): string {
  if (e instanceof Error) return e.message
  if (e && typeof e === 'object' && typeof (e as { message?: unknown }).message === 'string') {
    return (e as { message: string }).message
  }
  return String(e)
}

/**
 * The host's code for a failure ("not_found", "out_of_scope", "no_space", …),
 * for the page to branch on; undefined when the error carries none.
 */
export function errorCode(e: unknown): string | undefined {
  const code = e && typeof e === 'object' ? (e as { code?: unknown }).code : undefined
  return typeof code === 'string' && code !== '' ? code : undefined
}

/** The host's failure codes, as it sends them. */
export const HOST_ERROR_CODES = [
  'failed',
  'invalid_argument',
  'unknown_command',
  'not_granted',
  'out_of_scope',
  'read_only',
  'refused',
  'not_found',
  'already_exists',
  'is_directory',
  'not_directory',
  'not_regular_file',
  'permission_denied',
  'read_only_fs',
  'no_space',
  'name_too_long',
  'invalid_data',
  'unavailable',
  'hash_mismatch',
] as const

export type HostErrorCode = (typeof HOST_ERROR_CODES)[number]
export type ErrorCode = HostErrorCode | 'canceled'

export interface Failure {
  ok: false
  code: ErrorCode
  message: string
}

export type Result<T = void> = { ok: true; value: T } | Failure

export function ok(): Result<void>
export function ok<T>(value: T): Result<T>
export function ok<T>(value?: T): Result<T | undefined> {
  return { ok: true, value }
}

export function fail(code: ErrorCode, message: string): Failure {
  return { ok: false, code, message }
}

export function isErrorCode(value: unknown): value is ErrorCode {
  return value === 'canceled' || (HOST_ERROR_CODES as readonly unknown[]).includes(value)
}

/**
 * A caught error as a failure: the host's code when it carries one (else
 * `failed`), its message, or `fallback` when it has none worth showing.
 */
export function failureOf(e: unknown, fallback = '操作失败'): Failure {
  const raw = errorCode(e)
  const message = e == null ? '' : errorText(e)
  return fail(isErrorCode(raw) ? raw : 'failed', message.trim() || fallback)
}

/** Runs `work` and answers its value, or the failure it threw. */
export async function attempt<T>(work: () => Promise<T>, fallback?: string): Promise<Result<T>> {
  try {
    return ok(await work())
  } catch (e) {
    return failureOf(e, fallback)
  }
}
