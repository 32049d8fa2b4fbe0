// Exporting photos as a feature of the main window: the export action, the
// clash question (native first, in the page when the native one is not
// available) and its layer.
import { reactive } from 'vue'
import type { FeatureModule } from '../frame'
import { askQuestion, exists, openFolder, saveFile, writeBytes } from '../shell'
import { readOriginal, thumbBlobOf, type PhotoRecord } from '../store'
import { overwriteAnswerOf, overwriteInPageTexts, overwriteQuestionText, type OverwriteAnswer } from './exportNames'
import { createExporter } from './exportPhotos'

/** The native question; null when it cannot be shown. */
export async function confirmOverwriteNative(name: string, remaining = 1): Promise<OverwriteAnswer | null> {
  try {
    const label = await askQuestion(overwriteQuestionText(name, remaining), {
      title: '文件已存在',
      kind: 'warning',
      buttons: { yes: '覆盖', no: '另存副本', cancel: '取消' },
    })
    return overwriteAnswerOf(label)
  } catch (e) {
    console.warn('[nativeImageSave] 原生覆盖确认不可用，回退页内确认', e)
    return null
  }
}

interface ExportConflictState {
  open: boolean
  message: string
  detail: string
}

/** The in-page clash question: one pending answer at a time. */
export function useExportConflict() {
  const state = reactive<ExportConflictState>({ open: false, message: '', detail: '' })
  let pending: ((answer: OverwriteAnswer) => void) | null = null

  function answer(value: OverwriteAnswer) {
    const resolve = pending
    pending = null
    state.open = false
    resolve?.(value)
  }

  function ask(name: string, remaining: number): Promise<OverwriteAnswer> {
    if (pending) answer('cancel')
    Object.assign(state, overwriteInPageTexts(name, remaining), { open: true })
    return new Promise((resolve) => (pending = resolve))
  }

  return { state, ask, answer }
}

export type ExportConflict = ReturnType<typeof useExportConflict>

export interface ExportFlowOptions {
  showToast: (text: string) => void
  /** the photos selected in the main window now */
  selectedPhotos: () => readonly PhotoRecord[]
  clearSelection: () => void
}

export function useExportFlows(options: ExportFlowOptions) {
  const conflict = useExportConflict()
  const exporter = createExporter({
    readOriginal: (rel) => readOriginal(rel),
    thumbBlobOf: (photo) => thumbBlobOf(photo),
    exists,
    writeBytes,
    saveFile,
    openFolder: (opts) => openFolder({ ...opts, write: true }),
    askOverwrite: async (name, remaining) => (await confirmOverwriteNative(name, remaining)) ?? conflict.ask(name, remaining),
    showToast: options.showToast,
  })

  const sameIds = (a: readonly PhotoRecord[], b: readonly PhotoRecord[]) => {
    if (a.length !== b.length) return false
    const ids = new Set(b.map((p) => p.id))
    return a.every((p) => ids.has(p.id))
  }

  /** Exports the photos; when they were the selection, it is cleared as the run asks. */
  async function exportPhotos(photos: readonly PhotoRecord[]): Promise<void> {
    const fromSelection = photos.length > 0 && sameIds(photos, options.selectedPhotos())
    if (await exporter.exportSelection(photos)) {
      if (fromSelection) options.clearSelection()
    }
  }

  const feature: FeatureModule = {
    layers: { exportFileExists: { isOpen: () => conflict.state.open, close: () => conflict.answer('cancel') } },
    onAccountBoundary: () => conflict.answer('cancel'),
    actions: { exportPhotos: (photos) => void exportPhotos(photos) },
  }

  return { conflict, exportPhotos, feature }
}
