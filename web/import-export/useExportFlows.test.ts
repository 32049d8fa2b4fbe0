import { describe, expect, it, vi } from 'vitest'
import { confirmOverwriteNative, useExportConflict } from './useExportFlows'

describe('the clash question', () => {
  it('in the page: a new question answers the pending one with "cancel"', async () => {
    const conflict = useExportConflict()
    const first = conflict.ask('a.jpg', 3)
    expect(conflict.state).toMatchObject({ open: true, message: '目标文件夹中已存在「a.jpg」，是否覆盖？' })
    expect(conflict.state.detail).toMatch(/^本批还有 3 张待写入。/)
    const second = conflict.ask('b.jpg', 1)
    expect(await first).toBe('cancel')
    expect(conflict.state.detail).toBe('选择「另存副本」会把这张另存为「副本」新文件；「取消」会停止本次导出。')
    conflict.answer('copy')
    expect(await second).toBe('copy')
    expect(conflict.state.open).toBe(false)
  })

  it('natively: null outside the desktop shell, so the page asks instead', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    expect(await confirmOverwriteNative('a.jpg')).toBeNull()
    expect(warn.mock.calls[0][0]).toBe('[nativeImageSave] 原生覆盖确认不可用，回退页内确认')
  })
})
