import { describe, expect, it } from 'vitest'
import { constantTimeEqual, hashPassword, needsRehash, verifyPassword } from './password'

const SHA256_ABC123 = '6ca13d52ca70c883e0f0bb101e425a89e8624de51db2d2392593af6a84118090'

describe('password digests', () => {
  it('stores a salted PBKDF2 form with 600,000 iterations, never the password', async () => {
    const stored = await hashPassword('abc123')
    const [scheme, iterations, salt, hash] = stored.split('$')
    expect(scheme).toBe('pbkdf2-sha256')
    expect(iterations).toBe('600000')
    expect(atob(salt)).toHaveLength(16)
    expect(atob(hash)).toHaveLength(32)
    expect(stored).not.toContain('abc123')
    expect(await verifyPassword('abc123', stored)).toBe(true)
  })

  it('gives two accounts with the same password different stored values', async () => {
    const a = await hashPassword('same-password', 1000)
    const b = await hashPassword('same-password', 1000)
    expect(a).not.toBe(b)
    expect(await verifyPassword('same-password', a)).toBe(true)
    expect(await verifyPassword('same-password', b)).toBe(true)
  })

  it.each([
    ['current form, right password', 'abc123', 'pbkdf', true],
    ['current form, wrong password', 'abc124', 'pbkdf', false],
    ['current form, password with a trailing blank', 'abc123 ', 'pbkdf', false],
    ['legacy hex digest, right password', 'abc123', SHA256_ABC123, true],
    ['legacy hex digest, wrong password', 'abc1234', SHA256_ABC123, false],
    ['legacy plain form, right password', 'abc123', 'plain:abc123', true],
    ['legacy plain form, wrong password', 'abc12', 'plain:abc123', false],
    ['upper-case hex is not a stored form', 'abc123', SHA256_ABC123.toUpperCase(), false],
    ['empty stored value', 'abc123', '', false],
    ['truncated current form', 'abc123', 'pbkdf2-sha256$1000$AAAA', false],
    ['current form with broken base64', 'abc123', 'pbkdf2-sha256$1000$@@@$@@@', false],
  ])('%s', async (_label, password, storedOrKind, expected) => {
    const stored = storedOrKind === 'pbkdf' ? await hashPassword('abc123', 1000) : storedOrKind
    expect(await verifyPassword(password, stored)).toBe(expected)
  })

  it.each([null, undefined, 42, { password: 'abc123' }])('refuses a stored value that is not text: %s', async (stored) => {
    expect(await verifyPassword('abc123', stored)).toBe(false)
  })

  it.each([
    [SHA256_ABC123, true],
    ['plain:abc123', true],
    ['pbkdf2-sha256$1000$c2FsdA==$aGFzaA==', true],
    ['pbkdf2-sha256$600000$c2FsdA==$aGFzaA==', false],
    [null, false],
  ])('needsRehash(%s) = %s', (stored, expected) => {
    expect(needsRehash(stored)).toBe(expected)
  })

  it.each([
    [[1, 2, 3], [1, 2, 3], true],
    [[1, 2, 3], [1, 2, 4], false],
    [[1, 2, 3], [1, 2], false],
    [[], [], true],
  ])('constantTimeEqual(%j, %j) = %s', (a, b, expected) => {
    expect(constantTimeEqual(new Uint8Array(a), new Uint8Array(b))).toBe(expected)
  })
})
