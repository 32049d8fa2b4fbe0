// @vitest-environment happy-dom
import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, describe, expect, it, vi } from 'vitest'

vi.mock('../shell', () => ({ diskSpace: async () => ({ availableBytes: 0 }) }))
vi.mock('../store', async () => ({
  ...(await import('../store/libraryPath')),
  ...(await import('../shell/result')),
  getDataRoot: async () => '/home/ann/Moravel图册数据',
  leftoverOldLibrary: () => '',
  probeDataRoot: async () => ({ status: 'missing' }),
}))
vi.mock('./storageStats', () => ({
  countAccount: async () => ({ photoCount: 3, albumCount: 1 }),
  thumbBytesOfUser: async () => 50_000,
  originalsBytesOfUser: async () => 0,
  orphanBadgeFresh: () => true,
  readOrphanBadge: () => null,
  writeOrphanBadge: () => {},
  readStorageStats: () => null,
  writeStorageStats: () => {},
}))
vi.mock('../maintenance', () => ({
  originalsTotalBytes: async () => 0,
  findUnusedOriginals: async () => ({ ok: true, value: { count: 0, totalBytes: 0, orphanPaths: [] } }),
}))

import UserCenter from './UserCenter.vue'

const user = { id: 1, username: 'ann', avatar: '' }
const props = { user, version: '2.0.1', changeAccountPassword: async () => ({ ok: true as const, value: undefined }) }

afterEach(() => {
  document.body.innerHTML = ''
})

describe('the user centre component', () => {
  it('opens the menu and the settings with the account, statistics, library place and version', async () => {
    const w = mount(UserCenter, { props, attachTo: document.body })
    expect(w.find('.uc-trigger').attributes('title')).toBe('用户中心 · ann')
    expect(w.find('.uc-initial').text()).toBe('A')
    await w.find('.uc-trigger').trigger('click')
    expect(w.find('.uc-menu').text()).toContain('头像仅保存在这台电脑，不会上传到任何服务器。')
    await w.find('[data-action="settings"]').trigger('click')
    await flushPromises()
    const dialog = document.querySelector('.uc-settings')!.textContent!
    expect(dialog).toContain('ann · 本地账号')
    expect(dialog).toContain('照片：3张')
    expect(dialog).toContain('照片清单与缩略图：不足 0.1 MB')
    expect(dialog).not.toContain('Moravel总库原图副本：')
    expect(dialog).toContain('/home/ann/Moravel图册数据')
    expect(dialog).toContain('v2.0.1 · 只存本机 · 不用联网')
    w.unmount()
  })

  it.each([
    ['with a toast listener, the window shows the message', true],
    ['without one, the centre shows its own', false],
  ])('%s', async (_label, listening) => {
    const onToast = vi.fn()
    const w = mount(UserCenter, { props: { ...props, ...(listening ? { onToast } : {}) }, attachTo: document.body })
    await w.find('.uc-trigger').trigger('click')
    await w.find('[data-action="settings"]').trigger('click')
    ;(document.querySelector('[data-job="cleanup"] button') as HTMLButtonElement).click()
    await flushPromises()
    const text = '没有发现无用原图，磁盘很干净'
    expect(onToast.mock.calls).toEqual(listening ? [[text]] : [])
    expect(document.querySelector('.uc-toast')?.textContent ?? null).toBe(listening ? null : text)
    w.unmount()
  })
})
