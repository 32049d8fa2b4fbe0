// Workshop results to disk and to the printer: the batch runner every output
// job uses, the export into a file or a folder with the clash question, and
// printing with edited items rendered for print.
import { confirmOverwriteNative, copyNameOf, imageSaveFilters, MAX_COPY_NUMBER, TOO_MANY_COPIES_TEXT, type OverwriteAnswer } from '../import-export'
import type { Ref } from 'vue'
import type { PhotoActions } from '../frame'
import { errorCode, errorText, exists, fail, failureOf, ok, openFolder, readBytes, saveFile, writeBytes, type Result } from '../shell'
import type { PrintablePhoto } from '../store'
import { hasPixelEdits, outputOf, type WorkshopItem } from './model'
import { outputFormatOf } from './output'
import {
  exportFileName,
  exportSummaryToast,
  NOTHING_EXPORTED_TEXT,
  overwriteQuestion,
  pathSeparatorOf,
  type WrittenItem,
} from './outputNames'
import { loadSourceImage, outputBytesOf, renderForExport, type EncodeFn } from './render'
import type { ConfirmOptions } from './useWorkshopConfirm'
import type { Workshop } from './useWorkshop'
import type { WorkshopPreviews } from './useWorkshopPreviews'

interface BatchResult {
  success: number
  failed: number
  canceled: boolean
}

/** What an export to disk wrote. */
export interface DiskExportCounts {
  exported: number
  copied: number
  overwritten: number
  failed: number
}

/** Written counts; a failure when nothing was written, `canceled` when the user stopped it. */
export type DiskExportResult = Result<DiskExportCounts>

/** The services of an export; the defaults are the host's. */
export interface ExportServices {
  saveFile: typeof saveFile
  openFolder: typeof openFolder
  exists: (path: string) => Promise<boolean>
  readBytes: (path: string) => Promise<Uint8Array>
  writeBytes: (path: string, bytes: Uint8Array) => Promise<void>
  confirmOverwriteNative: (name: string, remaining: number) => Promise<OverwriteAnswer | null>
}

const hostServices: ExportServices = {
  saveFile,
  openFolder: (o) => openFolder({ ...o, write: true }),
  exists,
  readBytes,
  writeBytes,
  confirmOverwriteNative,
}

/** The batch runner of every workshop output job: one step per item, busy and progress meanwhile. */
export function createBatchRunner(ws: Pick<Workshop, 'setBusy' | 'progress'>) {
  return async function runWorkshopBatch<T>(items: readonly T[], stage: string, step: (item: T) => Promise<unknown>): Promise<BatchResult> {
    const result: BatchResult = { success: 0, failed: 0, canceled: false }
    ws.setBusy(true, { current: 0, total: items.length, stage })
    try {
      for (let i = 0; i < items.length; i++) {
        try {
          const r = await step(items[i])
          if (r === false) {
            result.canceled = true
            break
          }
          result.success += 1
        } catch (e) {
          result.failed += 1
          console.error('工坊处理失败', (items[i] as { name?: string })?.name, e)
        }
        ws.progress.current = i + 1
      }
    } finally {
      ws.setBusy(false)
    }
    return result
  }
}

function blobToDataUrl(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader()
    reader.onload = () => resolve(String(reader.result))
    reader.onerror = () => reject(reader.error)
    reader.readAsDataURL(blob)
  })
}

export type RunWorkshopBatch = ReturnType<typeof createBatchRunner>

/** A page of the print preview: the picture to print under the item's name (no catalogue record behind it). */

type ExportHost = Pick<Workshop, 'setBusy' | 'progress' | 'busy'> & {
  previews: Pick<WorkshopPreviews, 'rebuildPreviews'>
  list: { selectedItems: Readonly<Ref<WorkshopItem[]>>; activeItem: Readonly<Ref<WorkshopItem | null>> }
}

export function useWorkshopExport(
  ws: ExportHost,
  deps: {
    encode: EncodeFn
    toast: (text: string) => void
    confirmDialog: <T>(options: ConfirmOptions<T>) => Promise<T>
    services?: Partial<ExportServices>
    /** the frame's print preview; without it nothing is printed */
    printPhotos?: () => PhotoActions['printPhotos'] | undefined
  },
) {
  const svc: ExportServices = { ...hostServices, ...deps.services }
  const runWorkshopBatch = createBatchRunner(ws)

  /**
   * The file service's exists check; when that fails, a read tells. A path
   * that neither can look at is never taken as free: that throws, and the
   * item is not written (what may be there is not overwritten unseen).
   */
  async function pathExists(path: string): Promise<boolean> {
    try {
      return await svc.exists(path)
    } catch {
      console.warn('无法通过 exists 检查文件，改用 readFile 探测')
    }
    try {
      await svc.readBytes(path)
      return true
    } catch (e) {
      if (errorCode(e) === 'not_found') return false
      throw new Error(`无法确认「${path}」是否已存在，为免覆盖未写入：${errorText(e)}`)
    }
  }

  async function nextFreeCopyPath(folder: string, name: string): Promise<string> {
    const sep = pathSeparatorOf(folder)
    for (let n = 0; n <= MAX_COPY_NUMBER; n++) {
      const path = folder.replace(/[\\/]+$/, '') + sep + copyNameOf(name, n)
      if (!(await pathExists(path))) return path
    }
    throw new Error(TOO_MANY_COPIES_TEXT)
  }

  async function askFileOverwrite(name: string, remaining: number): Promise<OverwriteAnswer> {
    const native = await svc.confirmOverwriteNative(name, remaining)
    if (native) return native
    return deps.confirmDialog<OverwriteAnswer>(overwriteQuestion(name, remaining) as ConfirmOptions<OverwriteAnswer>)
  }

  function markWritten(written: WorkshopItem[]) {
    for (const item of written) {
      item.processed = true
      item.exported = true
      item.stashed = false
      item.stashHinted = false
    }
    void ws.previews.rebuildPreviews(written.filter((i) => hasPixelEdits(i)))
  }

  const stripsMetadata = (item: WorkshopItem, mime: string) =>
    outputOf(item).stripMetadata && (mime === 'image/jpeg' || mime === 'image/png' || mime === 'image/webp')

  async function exportToDisk(items: readonly WorkshopItem[]): Promise<DiskExportResult> {
    try {
      const several = items.length > 1
      let target: string | null
      if (!several) {
        const desc = outputFormatOf(items[0])
        target = await svc.saveFile({
          title: '另存为',
          defaultPath: exportFileName(items[0], desc, new Set()),
          filters: imageSaveFilters(desc.ext),
        })
      } else {
        target = await svc.openFolder({ title: '另存为：选择导出文件夹' })
      }
      if (!target) return fail('canceled', '已取消导出')
      const folder = target
      const used = new Set<string>()
      const written: WrittenItem[] = []
      const writtenItems: WorkshopItem[] = []
      const counts = { overwritten: 0, copied: 0, failed: 0 }
      let overwriteAll = false
      let handled = 0
      const batch = await runWorkshopBatch(items, '正在处理并导出', async (item) => {
        handled += 1
        const remaining = items.length - handled + 1
        const desc = outputFormatOf(item)
        const { bytes } = await outputBytesOf(item, deps.encode, desc)
        let path = folder
        if (several) {
          const name = exportFileName(item, desc, used)
          path = folder.replace(/[\\/]+$/, '') + pathSeparatorOf(folder) + name
          if (await pathExists(path)) {
            if (overwriteAll) counts.overwritten += 1
            else {
              const answer = await askFileOverwrite(name, remaining)
              if (answer === 'cancel') return false
              if (answer === 'overwrite') {
                overwriteAll = true
                counts.overwritten += 1
              } else {
                path = await nextFreeCopyPath(folder, name)
                counts.copied += 1
              }
            }
          }
        }
        await svc.writeBytes(path, bytes)
        written.push({ desc, stripped: stripsMetadata(item, desc.mime) })
        writtenItems.push(item)
      })
      counts.failed = batch.failed
      markWritten(writtenItems)
      if (batch.canceled) {
        if (written.length > 0) deps.toast(`已取消导出，已写入 ${written.length} 张`)
        return fail('canceled', '已取消导出')
      }
      if (written.length === 0) {
        deps.toast(NOTHING_EXPORTED_TEXT)
        return fail('failed', NOTHING_EXPORTED_TEXT)
      }
      deps.toast(exportSummaryToast(written, counts))
      return ok({ exported: written.length, copied: counts.copied, overwritten: counts.overwritten, failed: counts.failed })
    } catch (error) {
      ws.setBusy(false)
      console.error('导出失败', error)
      deps.toast('导出失败，请检查控制台')
      return failureOf(error, '导出失败')
    }
  }

  /** The tile menu's "打印": edited items rendered at up to 2400 px, the others as they are. */
  async function printWorkshopItems(): Promise<void> {
    const selected = ws.list.selectedItems.value
    const active = ws.list.activeItem.value
    const items = selected.length > 0 ? selected.slice() : active ? [active] : []
    const print = deps.printPhotos?.()
    if (items.length === 0 || ws.busy.value) return
    if (!print) return deps.toast('没有可打印的图片')
    ws.setBusy(true, { stage: '正在准备打印' })
    try {
      const pages: PrintablePhoto[] = []
      for (const item of items) {
        let url = item.url
        if (hasPixelEdits(item)) {
          try {
            const img = await loadSourceImage(item)
            const canvas = renderForExport(img, item, {
              format: { value: 'jpeg', label: 'JPG', ext: 'jpg', mime: 'image/jpeg', original: false, converted: false },
              longEdge: 0,
              maxEdge: 2400,
            })
            const blob = await deps.encode(canvas, 'image/jpeg', 0.92)
            if (!blob) throw new Error('Canvas 导出失败')
            url = await blobToDataUrl(blob)
          } catch (e) {
            console.warn('准备打印图片失败，退回原图', e)
          }
        }
        pages.push({ name: item.name, url })
      }
      const title = pages.length > 1 ? `打印预览 · ${pages.length} 张` : `打印预览 · ${pages[0].name || '照片'}`
      const shown = await print(pages, title)
      if (!shown) deps.toast('没有可打印的图片')
    } finally {
      ws.setBusy(false)
    }
  }

  return { runWorkshopBatch, exportToDisk, printWorkshopItems, askFileOverwrite, nextFreeCopyPath, pathExists, markWritten }
}

