// The notes view's import: files or a folder, after the question which albums
// they go into, summed up in one toast.
import { attempt, createAlbumRecord, fail, makeThumbnailFromDataUrl, ok, type Result } from '../store'
import type { FlowContext } from './flowContext'
import { albumNamesFor, importSummaryMessage, originalsFiguresOf } from './importTexts'
import { useAlbumChoice } from './useAlbumChoice'
import type { ImportRunner } from './useImportRunner'

export function useNotesImport(ctx: FlowContext, run: ImportRunner) {
  const { deps } = ctx

  /** A new album of the signed-in account, with its default cover: its id. */
  async function createAlbum(name: string): Promise<Result<number>> {
    const uid = ctx.userId()
    if (uid === null) return fail('refused', '请先登录')
    const thumbs = {
      makeThumbnailFromDataUrl: (text: string, o: { maxEdge: number }) => makeThumbnailFromDataUrl(text, o),
    }
    const created = await attempt(() => createAlbumRecord(deps.db, uid, { name, desc: '', cover: '', coverBlob: null }, thumbs))
    if (!created.ok) return created
    return created.value === null ? fail('invalid_argument', '请输入相册名称') : ok(created.value)
  }

  const choice = useAlbumChoice({
    requireLogin: () => deps.requireLogin(),
    albums: () => deps.albums(),
    createAlbum,
    loadAlbums: () => deps.loadAlbums(),
    showToast: (m) => deps.showToast(m),
  })

  async function importFromNotes(key: string) {
    if (!deps.requireLogin() || run.busy.value) return
    let albumIds: number[] = []
    const answer = await run.runSource(key, {
      deferOriginalsReport: true,
      pickAlbum: async (count) => {
        const picked = await choice.pickImportAlbums(count)
        if (picked.ok) albumIds = picked.value
        return picked
      },
    })
    if (!answer.ok) return
    const result = answer.value
    deps.showToast(
      importSummaryMessage(
        {
          newImages: result.newImages.length,
          duplicates: result.duplicates.length,
          linked: result.linked,
          failed: result.failed,
          batchDuplicates: result.batchDuplicates,
          ...originalsFiguresOf(result.newImages, result.originalFailed, result.originalFailureReason),
        },
        albumNamesFor(albumIds, deps.albums()),
      ),
    )
  }

  return { choice, importFromNotes }
}
