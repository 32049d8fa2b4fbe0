// Password digests of local accounts. New digests are salted PBKDF2; the two
// older stored forms still verify so that existing accounts can log in, and
// are replaced by the new form after the first successful log-in.

export const PBKDF2_ITERATIONS = 600_000
export const PBKDF2_SALT_BYTES = 16
const PBKDF2_HASH_BITS = 256
const PBKDF2_PREFIX = 'pbkdf2-sha256'
const LEGACY_PLAIN_PREFIX = 'plain:'
const LEGACY_HEX_RE = /^[0-9a-f]{64}$/

function subtleCrypto(): SubtleCrypto | null {
  const c = (globalThis as { crypto?: Crypto }).crypto
  return c && c.subtle && typeof c.getRandomValues === 'function' ? c.subtle : null
}

function toBase64(bytes: Uint8Array): string {
  let s = ''
  for (const b of bytes) s += String.fromCharCode(b)
  return btoa(s)
}

function fromBase64(text: string): Bytes | null {
  try {
    const s = atob(text)
    const out = new Uint8Array(s.length)
    for (let i = 0; i < s.length; i++) out[i] = s.charCodeAt(i)
    return out
  } catch {
    return null
  }
}

function toHex(bytes: Uint8Array): string {
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('')
}

/** Compares two byte strings without stopping at the first difference. */
export function constantTimeEqual(a: Uint8Array, b: Uint8Array): boolean {
  let diff = a.length ^ b.length
  const n = Math.max(a.length, b.length)
  for (let i = 0; i < n; i++) diff |= (a[i] ?? 0) ^ (b[i] ?? 0)
  return diff === 0
}

type Bytes = Uint8Array<ArrayBuffer>

function utf8(text: string): Bytes {
  return new TextEncoder().encode(text) as Bytes
}

async function pbkdf2(subtle: SubtleCrypto, password: string, salt: Bytes, iterations: number): Promise<Bytes> {
  const key = await subtle.importKey('raw', utf8(password), 'PBKDF2', false, ['deriveBits'])
  const bits = await subtle.deriveBits(
    { name: 'PBKDF2', hash: 'SHA-256', salt, iterations },
    key,
    PBKDF2_HASH_BITS,
  )
  return new Uint8Array(bits)
}

/**
 * The stored form of a new password: `pbkdf2-sha256$<iterations>$<salt>$<hash>`.
 * The password is digested exactly as typed. Fails where WebCrypto is missing:
 * a password is never stored in the clear.
 */
export async function hashPassword(password: string, iterations: number = PBKDF2_ITERATIONS): Promise<string> {
  const subtle = subtleCrypto()
  if (!subtle) throw new Error('当前环境不支持密码加密')
  const salt: Bytes = new Uint8Array(PBKDF2_SALT_BYTES)
  globalThis.crypto.getRandomValues(salt)
  const hash = await pbkdf2(subtle, password, salt, iterations)
  return `${PBKDF2_PREFIX}$${iterations}$${toBase64(salt)}$${toBase64(hash)}`
}

/** True when the stored value is not in the current form and should be rewritten. */
export function needsRehash(stored: unknown): boolean {
  if (typeof stored !== 'string') return false
  const parts = stored.split('$')
  return !(parts.length === 4 && parts[0] === PBKDF2_PREFIX && Number(parts[1]) >= PBKDF2_ITERATIONS)
}

/** True exactly when the password matches the stored value (any accepted form). */
export async function verifyPassword(password: string, stored: unknown): Promise<boolean> {
  if (typeof stored !== 'string') return false
  if (stored.startsWith(LEGACY_PLAIN_PREFIX)) {
    return constantTimeEqual(utf8(stored), utf8(LEGACY_PLAIN_PREFIX + password))
  }
  const subtle = subtleCrypto()
  if (!subtle) return false
  if (stored.startsWith(PBKDF2_PREFIX + '$')) {
    const parts = stored.split('$')
    if (parts.length !== 4) return false
    const iterations = Number(parts[1])
    const salt = fromBase64(parts[2])
    const expected = fromBase64(parts[3])
    if (!Number.isInteger(iterations) || iterations < 1 || !salt || !expected || expected.length === 0) return false
    const actual = await pbkdf2(subtle, password, salt, iterations)
    return constantTimeEqual(actual, expected)
  }
  if (LEGACY_HEX_RE.test(stored)) {
    const digest = new Uint8Array(await subtle.digest('SHA-256', utf8(password)))
    return constantTimeEqual(utf8(toHex(digest)), utf8(stored))
  }
  return false
}
