import { describe, expect, it, vi } from 'vitest'
import type { AppDb } from '../store'
import { useBrowse } from './useBrowse'

describe('refreshAfterRestore', () => {
  it('logs a failed re-read under its own words and keeps going', async () => {
    const broken = new Error('database closed')
    const db = { albums: { where: () => { throw broken } } } as unknown as AppDb
    const browse = useBrowse({ db, currentUserId: () => 1, activeView: () => 'home', requireLogin: () => true, showToast: () => {} })
    const log = vi.spyOn(console, 'error').mockImplementation(() => {})
    try {
      await browse.refreshAfterRestore()
      expect(log).toHaveBeenCalledWith('恢复后刷新图库失败', broken)
    } finally {
      log.mockRestore()
    }
  })
})
