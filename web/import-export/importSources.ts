// The two sources of an import from disk: files picked in the file dialog and
// the images below a picked folder. Each answers the run's result, or why no
// run started (the user cancelled, no one is signed in, or a failure it has
// already shown and logged).
import { fail, failureOf, ok, type Failure, type Result } from '../store'
import { IMPORT_EXTENSIONS, MAX_IMPORT_FILES } from './importConstants'
import type { FolderScanResult } from './folderScan'
import type { ImportOptions, ImportResult } from './importResult'

export interface SourceOptions extends ImportOptions {
  /** Asked with the number of files: the album ids, or a failure (canceled) to stop the import. */
  pickAlbum?: (count: number) => Promise<Result<number[]>>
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

const notSignedIn = (): Failure => fail('refused', '请先登录')
const canceled = (): Failure => fail('canceled', '已取消导入')

function asPathList(answer: string[] | string | null | undefined): string[] {
  if (Array.isArray(answer)) return answer.filter((p): p is string => typeof p === 'string' && p !== '')
  return typeof answer === 'string' && answer ? [answer] : []
}

/** Applies the album question: the run's options, or the failure that stops it. */
async function askAlbums(options: SourceOptions, count: number): Promise<Result<ImportOptions>> {
  const { pickAlbum, ...rest } = options
  if (!pickAlbum) return ok(rest)
  const answer = await pickAlbum(count)
  return answer.ok ? ok({ ...rest, albumIds: answer.value }) : answer
}

/** A failure of the source itself, logged and shown here once. */
function shown(deps: ImportSourceDeps, error: unknown, log: string, toast: string): Failure {
  console.error(log, error)
  deps.showToast(toast)
  return { ...failureOf(error), message: toast }
}

export function createImportSources(deps: ImportSourceDeps) {
  async function pickAndImportFiles(options: SourceOptions = {}): Promise<Result<ImportResult>> {
    try {
      if (!deps.requireLogin()) return notSignedIn()
      const paths = asPathList(
        await deps.openFiles({ multiple: true, filters: [{ name: 'Images', extensions: [...IMPORT_EXTENSIONS] }] }),
      )
      if (!paths.length) return canceled()
      const runOptions = await askAlbums(options, paths.length)
      if (!runOptions.ok) return runOptions
      return ok(await deps.importPathsIfLoggedIn(paths, runOptions.value))
    } catch (error) {
      return shown(deps, error, '导入失败', '导入失败，请检查控制台')
    }
  }

  async function pickAndImportFolder(options: SourceOptions = {}): Promise<Result<ImportResult>> {
    try {
      if (!deps.requireLogin()) return notSignedIn()
      const folder = asPathList(await deps.openFolder({}))[0]
      if (!folder) return canceled()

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
        const unreadable = scan.unreadableFolders > 0
        const message = unreadable
          ? '读取文件夹失败：可能是权限不足或文件夹已不可访问。'
          : '该文件夹及其所有子文件夹内没有找到支持的图片文件。'
        deps.showToast(message)
        return fail(unreadable ? 'permission_denied' : 'not_found', message)
      }
      const runOptions = await askAlbums(options, scan.paths.length)
      if (!runOptions.ok) return runOptions
      const result = await deps.importPathsIfLoggedIn(scan.paths, runOptions.value)
      if (scan.truncated) {
        deps.showToast(`图片数量超过单次上限（${MAX_IMPORT_FILES} 张），本次只导入了前 ${MAX_IMPORT_FILES} 张`)
      }
      return ok(result)
    } catch (error) {
      return shown(deps, error, '读取文件夹失败', '读取文件夹失败，请检查控制台')
    }
  }

  return { pickAndImportFiles, pickAndImportFolder }
}
