// Exporting photos to disk: one photo through the save dialog, several into a
// chosen folder with a question at each name clash, one toast at the end.
// The services come in as arguments so the run is tested without a host.
import { joinPath, type PhotoRecord } from '../store'
import {
  EXPORT_FAILED_TEXT,
  MAX_COPY_NUMBER,
  TOO_MANY_COPIES_TEXT,
  cancelledExportText,
  copyNameOf,
  defaultSaveName,
  exportSummaryText,
  extFromDataUrl,
  extFromMime,
  extOfName,
  imageSaveFilters,
  safeExt,
  uniqueExportName,
  type ExportCounts,
  type OverwriteAnswer,
} from './exportNames'

interface ExportSource {
  bytes: Uint8Array
  /** lower case, without the dot */
  ext: string
  /** the thumbnail was used: no readable original copy */
  lossy: boolean
}

export interface ExportServices {
  readOriginal(rel: string): Promise<Uint8Array | null>
  thumbBlobOf(photo: PhotoRecord): Promise<Blob | null>
  exists(path: string): Promise<boolean>
  writeBytes(path: string, bytes: Uint8Array): Promise<void>
  saveFile(opts: { title: string; defaultPath: string; filters: { name: string; extensions: string[] }[] }): Promise<string | null>
  openFolder(opts: { title: string }): Promise<string | null>
  askOverwrite(name: string, remaining: number): Promise<OverwriteAnswer>
  showToast(text: string): void
  now?: () => number
  logError?: (...args: unknown[]) => void
}

const SAVE_DIALOG_TITLE = '另存为'
const FOLDER_DIALOG_TITLE = '另存为：选择导出文件夹'

export function createExporter(services: ExportServices) {
  const now = services.now ?? Date.now
  const logError = services.logError ?? ((...args: unknown[]) => console.error(...args))

  async function readExportBytes(photo: PhotoRecord): Promise<ExportSource | null> {
    if (photo.original_path) {
      const bytes = await services.readOriginal(photo.original_path)
      if (bytes && bytes.length > 0) {
        const ext = safeExt(extOfName(photo.original_path) || extFromDataUrl(photo.url) || extOfName(photo.name)) || 'jpg'
        return { bytes, ext, lossy: false }
      }
    }
    const blob = await services.thumbBlobOf(photo)
    if (!blob) return null
    const format = typeof photo.format === 'string' ? photo.format.toLowerCase() : ''
    const ext = safeExt(extFromMime(blob.type) || extOfName(photo.name) || format) || 'jpg'
    return { bytes: new Uint8Array(await blob.arrayBuffer()), ext, lossy: true }
  }

  async function exportOnePhoto(photo: PhotoRecord): Promise<void> {
    try {
      const source = await readExportBytes(photo)
      if (!source) return
      const path = await services.saveFile({
        title: SAVE_DIALOG_TITLE,
        defaultPath: defaultSaveName(photo, source.ext, now()),
        filters: imageSaveFilters(source.ext),
      })
      if (!path) return
      await services.writeBytes(path, source.bytes)
      services.showToast(source.lossy ? '导出成功（没有可用的原图副本，写的是 400px 缩略图）' : '导出成功')
    } catch (e) {
      logError('导出失败', e)
      services.showToast('导出失败，请稍后重试')
    }
  }

  /** The first copy name that does not exist in the folder yet. */
  async function freeCopyPath(folder: string, name: string): Promise<string> {
    for (let n = 0; n <= MAX_COPY_NUMBER; n += 1) {
      const path = joinPath(folder, copyNameOf(name, n))
      if (!(await services.exists(path))) return path
    }
    throw new Error(TOO_MANY_COPIES_TEXT)
  }

  /**
   * Exports the photos in ascending id order: one through the save dialog,
   * several into a folder. Resolves true when the caller's selection should
   * be cleared (something was exported as the user asked).
   */
  async function exportSelection(selected: readonly PhotoRecord[]): Promise<boolean> {
    const photos = [...selected].sort((a, b) => a.id - b.id)
    if (!photos.length) return false
    if (photos.length === 1) {
      await exportOnePhoto(photos[0])
      return true
    }
    let folder: string | null
    try {
      folder = await services.openFolder({ title: FOLDER_DIALOG_TITLE })
    } catch (e) {
      logError('导出失败', e)
      services.showToast(EXPORT_FAILED_TEXT)
      return false
    }
    if (!folder) return false

    const counts: ExportCounts = { total: photos.length, written: 0, overwritten: 0, copies: 0, lossy: 0 }
    const used = new Set<string>()
    let overwriteAll = false
    for (let j = 0; j < photos.length; j += 1) {
      const photo = photos[j]
      try {
        const source = await readExportBytes(photo)
        if (!source) throw new Error('没有可导出的数据')
        const name = uniqueExportName(photo, source.ext, used)
        let path = joinPath(folder, name)
        let overwriting = false
        let copy = false
        if (await services.exists(path)) {
          const answer: OverwriteAnswer = overwriteAll ? 'overwrite' : await services.askOverwrite(name, photos.length - j)
          if (answer === 'cancel') {
            const text = cancelledExportText(counts.written)
            if (text) services.showToast(text)
            return false
          }
          if (answer === 'overwrite') {
            overwriteAll = true
            overwriting = true
          } else {
            path = await freeCopyPath(folder, name)
            copy = true
          }
        }
        await services.writeBytes(path, source.bytes)
        counts.written += 1
        if (source.lossy) counts.lossy += 1
        if (overwriting) counts.overwritten += 1
        if (copy) counts.copies += 1
      } catch (e) {
        logError('导出单张失败', photo.name, e)
      }
    }
    services.showToast(exportSummaryText(counts))
    return counts.written > 0
  }

  return { exportOnePhoto, exportSelection }
}
