import { IMPORT_EXTENSIONS, MAX_IMPORT_FILES } from './importConstants'
import type { FolderScanResult } from './folderScan'
import { normalizeImportResult, type ImportOptions, type ImportResult, type SourceImportResult } from './importResult'

export interface SourceOptions extends ImportOptions {
  /** Asked with the number of files; album ids, or null to cancel the import. */
  pickAlbum?: (count: number) => Promise<unknown[] | null> | unknown[] | null
}

export interface ImportSourceDeps {
  requireLogin(): boolean
  openFiles(opts: {
    title?: string
    filters?: { name: string; extensions: string[] }[]
    multiple?: boolean
  }): Promise<string[] | string | null>
  openFolder(opts: { title?: string }): Promise<string[] | string | null>
  scanImageFolders(folder: string): Promise<FolderScanResult>
  importPathsIfLoggedIn(paths: string[], options: ImportOptions): Promise<ImportResult>
  setBusy(busy: boolean): void
  setProgress(current: number, total: number): void
  showToast(message: string): void
}

const notStarted = (): SourceImportResult => ({ ...normalizeImportResult(null), started: false })

function asPathList(answer: string[] | string | null | undefined): string[] {
  if (Array.isArray(answer)) return answer.filter((p): p is string => typeof p === 'string' && p !== '')
  return typeof answer === 'string' && answer ? [answer] : []
}

/** Applies the album question; false when the user cancelled. */
async function askAlbums(options: SourceOptions, count: number): Promise<ImportOptions | null> {
  const { pickAlbum, ...rest } = options
  if (!pickAlbum) return rest
  const answer = await pickAlbum(count)
  if (answer === null) return null
  return { ...rest, albumIds: Array.isArray(answer) ? answer : [] }
}

export function createImportSources(deps: ImportSourceDeps) {
  async function pickAndImportFiles(options: SourceOptions = {}): Promise<SourceImportResult> {
    try {
      if (!deps.requireLogin()) return notStarted()
      const paths = asPathList(
        await deps.openFiles({ multiple: true, filters: [{ name: 'Images', extensions: [...IMPORT_EXTENSIONS] }] }),
      )
      if (!paths.length) return notStarted()
      const runOptions = await askAlbums(options, paths.length)
      if (!runOptions) return notStarted()
      return { ...normalizeImportResult(await deps.importPathsIfLoggedIn(paths, runOptions)), started: true }
    } catch (error) {
      console.error('导入失败', error)
      deps.showToast('导入失败，请检查控制台')
      return notStarted()
    }
  }

  async function pickAndImportFolder(options: SourceOptions = {}): Promise<SourceImportResult> {
    try {
      if (!deps.requireLogin()) return notStarted()
      const folder = asPathList(await deps.openFolder({}))[0]
      if (!folder) return notStarted()

      let scan: FolderScanResult
      deps.setBusy(true)
      deps.setProgress(0, 0)
      try {
        scan = await deps.scanImageFolders(String(folder))
      } finally {
        deps.setBusy(false)
        deps.setProgress(0, 0)
      }

      if (!scan.paths.length) {
        deps.showToast(
          scan.unreadableFolders > 0
            ? '读取文件夹失败：可能是权限不足或文件夹已不可访问。'
            : '该文件夹及其所有子文件夹内没有找到支持的图片文件。',
        )
        return notStarted()
      }
      const runOptions = await askAlbums(options, scan.paths.length)
      if (!runOptions) return notStarted()
      const result = normalizeImportResult(await deps.importPathsIfLoggedIn(scan.paths, runOptions))
      if (scan.truncated) {
        deps.showToast(`图片数量超过单次上限（${MAX_IMPORT_FILES} 张），本次只导入了前 ${MAX_IMPORT_FILES} 张`)
      }
      return { ...result, started: true }
    } catch (error) {
      console.error('读取文件夹失败', error)
      deps.showToast('读取文件夹失败，请检查控制台')
      return notStarted()
    }
  }

  return { pickAndImportFiles, pickAndImportFolder }
}

export type ImportSources = ReturnType<typeof createImportSources>
