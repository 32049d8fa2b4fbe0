import { describe, expect, it, vi } from 'vitest'
import { createImportSources, type ImportSourceDeps } from './importSources'
import { emptyImportResult } from './importResult'
import { fail, ok } from '../store'
import type { FolderScanResult } from './folderScan'

function makeDeps(over: Partial<ImportSourceDeps> & { scan?: Partial<FolderScanResult> | Error } = {}) {
  const toasts: string[] = []
  const busy: boolean[] = []
  const { scan, ...rest } = over
  const deps: ImportSourceDeps = {
    requireLogin: () => true,
    openFiles: async () => ['/a.jpg', '/b.png'],
    openFolder: async () => '/pics',
    scanImageFolders: async () => {
      if (scan instanceof Error) throw scan
      return { paths: ['/pics/a.jpg'], unreadableFolders: 0, emptyFolders: 0, truncated: false, ...scan }
    },
    importPathsIfLoggedIn: vi.fn(async () => {
      toasts.push('pipeline')
      return emptyImportResult()
    }),
    setBusy: (b) => busy.push(b),
    setProgress: () => {},
    showToast: (m) => toasts.push(m),
    ...rest,
  }
  return { deps, toasts, busy }
}

describe('import sources', () => {
  it('asks for albums with the file count and passes the answer on', async () => {
    const { deps } = makeDeps()
    const pickAlbum = vi.fn(async () => ok([4]))
    const result = await createImportSources(deps).pickAndImportFiles({ pickAlbum })
    expect(pickAlbum).toHaveBeenCalledWith(2)
    expect(deps.importPathsIfLoggedIn).toHaveBeenCalledWith(['/a.jpg', '/b.png'], { albumIds: [4] })
    expect(result.ok).toBe(true)
  })

  it.each([
    { name: 'files, album choice cancelled', source: 'files' as const, over: {} },
    { name: 'folder, album choice cancelled', source: 'folder' as const, over: {} },
    { name: 'files, dialog closed', source: 'files' as const, over: { openFiles: async () => null } },
    { name: 'not signed in', source: 'folder' as const, over: { requireLogin: () => false } },
  ])('does not start: $name', async ({ source, over }) => {
    const { deps } = makeDeps(over)
    const sources = createImportSources(deps)
    const pickAlbum = async () => fail('canceled', '已取消导入')
    const result = source === 'files' ? await sources.pickAndImportFiles({ pickAlbum }) : await sources.pickAndImportFolder({ pickAlbum })
    expect(result.ok).toBe(false)
    expect(deps.importPathsIfLoggedIn).not.toHaveBeenCalled()
  })

  it.each([
    { scan: { paths: [], unreadableFolders: 1 }, toasts: ['读取文件夹失败：可能是权限不足或文件夹已不可访问。'] },
    { scan: { paths: [], emptyFolders: 1 }, toasts: ['该文件夹及其所有子文件夹内没有找到支持的图片文件。'] },
    { scan: new Error('boom'), toasts: ['读取文件夹失败，请检查控制台'] },
    { scan: { truncated: true }, toasts: ['pipeline', '图片数量超过单次上限（2000 张），本次只导入了前 2000 张'] },
  ])('folder import reports $toasts', async ({ scan, toasts: expected }) => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const { deps, toasts, busy } = makeDeps({ scan })
    await createImportSources(deps).pickAndImportFolder()
    expect(toasts).toEqual(expected)
    expect(busy).toEqual([true, false])
  })
})
