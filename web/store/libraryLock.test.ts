import { describe, expect, it } from 'vitest'
import { holdLibrary, libraryHolder, waitLibraryFree } from './index'

describe('library lock', () => {
  it('lets one job hold the library, refuses a second by name and frees it on success or failure', async () => {
    let release!: () => void
    const first = holdLibrary('备份', () => new Promise<string>((r) => (release = () => r('done'))))
    expect(libraryHolder()).toBe('备份')
    await expect(holdLibrary('导入备份', () => 1)).rejects.toThrow('「备份」正在进行')
    await expect(holdLibrary('导入备份', () => 1)).rejects.toMatchObject({ code: 'refused' })
    let freed = false
    const waiting = waitLibraryFree().then(() => (freed = true))
    await Promise.resolve()
    expect(freed).toBe(false)
    release()
    await expect(first).resolves.toBe('done')
    await waiting
    expect(freed).toBe(true)
    expect(libraryHolder()).toBeNull()

    await expect(
      holdLibrary('导入备份', () => {
        throw new Error('boom')
      }),
    ).rejects.toThrow('boom')
    expect(libraryHolder()).toBeNull()
    await expect(holdLibrary('导入备份', async () => 2)).resolves.toBe(2)
  })
})
