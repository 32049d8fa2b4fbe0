// The collage tool: its settings and output, the items it takes from the
// working set, and writing it to disk or into the library as one new photo.
import { computed, reactive } from 'vue'
import type { WorkshopSaveRequest } from '../frame'
import { baseNameOf, imageSaveFilters } from '../import-export'
import { fail, failureOf, ok, saveFile, writeBytes, type Result } from '../shell'
import { sha256Hex, workshopContentTag } from './identity'
import { clamp, type OutputFormat, type WorkshopItem, type WorkshopOutputSettings } from './model'
import { stripMetadataByMime } from './metadata'
import { outputSizeText } from './output'
import {
  COLLAGE_NEEDS_TWO_TEXT,
  collageFormatOf,
  collageGeometry,
  collageHeadSummary,
  collageItemsOf,
  collageLayoutOf,
  collageOutputOf,
  composeCollage,
  defaultCollageOutput,
  defaultCollageSettings,
  type CollageSettings,
} from './collage'
import { collageFileName } from './outputNames'
import { loadSourceImage, type EncodeFn } from './render'
import type { Workshop } from './useWorkshop'
import type { WorkshopItems } from './useWorkshopItems'
import type { WorkshopLibrarySave } from './useWorkshopLibrarySave'

interface CollageDeps {
  encode: EncodeFn
  toast: (text: string) => void
  library: () => WorkshopLibrarySave
  userId: () => number | null
  albums: () => ReadonlyArray<{ id: number }>
  saveFile?: typeof saveFile
  writeBytes?: (path: string, bytes: Uint8Array) => Promise<void>
}

/** Where the collage went and its file name. */
type CollageResult = Result<{ dest: 'disk' | 'library'; name: string }>

export function useWorkshopCollage(ws: Pick<Workshop, 'busy' | 'setBusy'> & { list: Pick<WorkshopItems, 'workingSet'> }, deps: CollageDeps) {
  const settings = reactive<CollageSettings>(defaultCollageSettings())
  const output = reactive<WorkshopOutputSettings>(defaultCollageOutput())

  const layout = computed(() => collageLayoutOf(settings.layout))
  const cells = computed(() => layout.value.cols * layout.value.rows)
  const collageItems = computed(() => collageItemsOf(ws.list.workingSet.value, settings.layout))
  const ready = computed(() => collageItems.value.length >= 2)
  const size = computed(() => {
    const g = collageGeometry(settings, output.longEdge)
    return { width: g.width, height: g.height }
  })
  const sizeText = computed(() => outputSizeText(size.value))
  const headSummary = computed(() => collageHeadSummary(output))

  function resetOutput(): void {
    Object.assign(output, defaultCollageOutput())
  }
  function setOutputField<K extends keyof WorkshopOutputSettings>(key: K, value: WorkshopOutputSettings[K]): void {
    const next = collageOutputOf({ ...output, [key]: key === 'format' && value === 'original' ? ('jpeg' as OutputFormat) : value })
    Object.assign(output, next)
  }
  function setLayout(value: string): void {
    settings.layout = collageLayoutOf(value).value
  }
  function setGap(value: unknown): void {
    settings.gap = clamp(Math.round((Number(value) || 0) / 2) * 2, 0, 60)
  }
  function setBackground(value: string): void {
    if (typeof value === 'string' && value) settings.bg = value.toUpperCase()
  }

  async function encodeCollage(items: readonly WorkshopItem[]): Promise<{ bytes: Uint8Array; ext: string; mime: string }> {
    const entries = []
    for (const item of items) entries.push({ item, img: await loadSourceImage(item) })
    const canvas = composeCollage(entries, settings, output.longEdge)
    const f = collageFormatOf(output.format)
    const quality = f.mime === 'image/png' ? undefined : clamp(output.quality, 0.1, 1)
    const blob = await deps.encode(canvas, f.mime, quality)
    if (!blob || blob.size === 0) throw new Error('拼图导出失败')
    let bytes: Uint8Array = new Uint8Array(await blob.arrayBuffer())
    if (output.stripMetadata) bytes = stripMetadataByMime(bytes, f.mime)
    return { bytes, ext: f.ext, mime: f.mime }
  }

  async function exportCollage(dest: 'disk' | 'library'): Promise<CollageResult> {
    if (ws.busy.value) return fail('refused', '正在处理上一批图片，请稍候')
    const items = collageItems.value.slice()
    if (items.length < 2) {
      deps.toast(COLLAGE_NEEDS_TWO_TEXT)
      return fail('invalid_argument', COLLAGE_NEEDS_TWO_TEXT)
    }
    const lib = deps.library()
    if (dest === 'library' && !lib.requireWorkshopLogin()) return fail('refused', '请先登录')
    ws.setBusy(true, { current: 0, total: items.length, stage: '正在合成拼图' })
    try {
      const { bytes, ext, mime } = await encodeCollage(items)
      const name = collageFileName(ext)
      if (dest === 'disk') {
        ws.setBusy(false)
        const path = await (deps.saveFile ?? saveFile)({ title: '另存为', defaultPath: name, filters: imageSaveFilters(ext) })
        if (!path) return fail('canceled', '已取消保存')
        await (deps.writeBytes ?? writeBytes)(path, bytes)
        // the name the user kept or typed in the dialog
        const written = baseNameOf(path)
        deps.toast('拼图已保存到本地：' + written)
        return ok({ dest: 'disk', name: written })
      }
      const existing = new Set(deps.albums().map((a) => a.id))
      const albumIds: number[] = []
      for (const item of items) for (const id of item.sourceAlbumIds) if (existing.has(id) && !albumIds.includes(id)) albumIds.push(id)
      const sha = await sha256Hex(bytes)
      const tag = workshopContentTag(bytes)
      const index = await lib.libraryIndex()
      const match = (sha && index.byHash.get(sha)) || index.byHash.get(tag)
      ws.setBusy(false)
      let mode: 'new' | 'overwrite' | 'cancel' = 'new'
      if (match && typeof match.id === 'number') mode = await lib.askOverwriteOrNew(1)
      if (mode === 'cancel') return fail('canceled', '已退出保存方式选择')
      const payload = {
        bytes,
        mime,
        rawSize: bytes.length,
        format: ext.toUpperCase(),
        hash: sha || tag,
        isProcessed: true as const,
      }
      const userId = deps.userId()
      const request: WorkshopSaveRequest =
        mode === 'overwrite' && match
          ? { records: [], overwriteTargets: [{ photoId: match.id, userId, payload }], failed: 0 }
          : {
              records: [{ userId, name, ...payload, date: '', location: '', people: '', event: '', albumIds }],
              overwriteTargets: [],
              failed: 0,
            }
      const stored = await lib.deliver(request, [])
      return stored.ok ? ok({ dest: 'library', name }) : stored
    } catch (error) {
      console.error('拼图导出失败', error)
      deps.toast('拼图导出失败，请重试')
      return failureOf(error, '拼图导出失败')
    } finally {
      ws.setBusy(false)
    }
  }

  return {
    settings,
    output,
    layout,
    cells,
    collageItems,
    ready,
    size,
    sizeText,
    headSummary,
    resetOutput,
    setOutputField,
    setLayout,
    setGap,
    setBackground,
    exportCollage,
  }
}

export type WorkshopCollage = ReturnType<typeof useWorkshopCollage>
