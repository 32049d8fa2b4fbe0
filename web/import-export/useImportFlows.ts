// The main window's import, as one feature: the run with its busy card, the
// three entry points (home menu, album menu, notes view), their dialogs and
// pickers, and the feature module that joins them to the frame. App owns one
// instance, installs `feature` and places `<ImportLayers>` with `layerProps`
// and `layerEvents`.
import { computed, reactive } from 'vue'
import type { FeatureModule } from '../frame'
import type { AlbumRecord } from '../store'
import { createFlowContext, type AlbumKey, type ImportFlowDeps } from './flowContext'
import type { AlbumChoiceState } from './useAlbumChoice'
import { useAlbumImport, useDuplicatesPrompt, type DuplicatesState } from './useAlbumImport'
import { useHomeImport, type ClassifyState, type SummaryState } from './useHomeImport'
import { useImportRunner } from './useImportRunner'
import { useNotesImport } from './useNotesImport'

export type { ImportFlowDeps, NotesBatchAccess } from './flowContext'

/** What the import's layers show; App adds the library snapshot the pickers offer. */
export interface ImportLayersProps {
  albums: readonly AlbumRecord[]
  openAlbumId: AlbumKey
  busy: boolean
  progress: { current: number; total: number }
  classify: ClassifyState
  /** new photos came in, and not one of them has its original copy */
  noOriginalStored: boolean
  summary: SummaryState
  duplicates: DuplicatesState
  homePickerOpen: boolean
  albumPickerOpen: boolean
  albumChoice: AlbumChoiceState
}

/** What the user does in the import's layers. */
export interface ImportLayersEvents {
  /** photos picked in the home view's library picker, and in the open album's */
  homePicked: [ids: (string | number)[]]
  albumPicked: [ids: (string | number)[]]
  homePickerClosed: []
  albumPickerClosed: []
  classifyToggle: [id: number]
  classifyCreateAlbum: []
  classifySkip: []
  classifyConfirm: []
  summaryClose: []
  duplicatesSkip: []
  duplicatesAdd: []
  choiceToggle: [id: number]
  choiceNewAlbumRow: [open: boolean]
  choiceNewAlbumName: [name: string]
  choiceCreateAlbum: []
  choiceCancel: []
  choiceConfirm: []
}

// A handler's promise is returned, so that Vue reports a failure it did not answer.
type Handlers<E> = { [K in keyof E]: E[K] extends unknown[] ? (...args: E[K]) => unknown : never }

export function useImportFlows(options: ImportFlowDeps) {
  const ctx = createFlowContext(options)
  const duplicates = useDuplicatesPrompt(ctx)
  const run = useImportRunner(ctx, duplicates.offer)
  const home = useHomeImport(ctx, run)
  const album = useAlbumImport(ctx, run)
  const notes = useNotesImport(ctx, run)

  const feature: FeatureModule = {
    // Layers for the main window's Escape order.
    layers: {
      // Escape does nothing while a run goes on
      importBusy: { isOpen: () => run.busy.value, close: () => {} },
      importAlbumChoice: { isOpen: () => notes.choice.state.open, close: () => notes.choice.cancel() },
      homeImportPicker: { isOpen: () => home.pickerOpen.value, close: home.closeLibraryPicker },
      albumImportPicker: { isOpen: () => album.pickerOpen.value, close: album.closeLibraryPicker },
      duplicatesPrompt: { isOpen: () => duplicates.state.open, close: duplicates.skip },
      importSummary: { isOpen: () => home.summary.open, close: home.closeSummary },
      importClassify: { isOpen: () => home.classify.open, close: home.skipClassify },
    },
    onAlbumCreated: (id) => home.onAlbumCreated(id),
    onViewEntered: () => home.closeMenu(),
  }

  const layerProps: ImportLayersProps = reactive({
    albums: computed(() => ctx.deps.albums()),
    openAlbumId: ctx.deps.openAlbumId,
    busy: run.busy,
    progress: run.progress,
    classify: home.classify,
    noOriginalStored: home.noOriginalStored,
    summary: home.summary,
    duplicates: duplicates.state,
    homePickerOpen: home.pickerOpen,
    albumPickerOpen: album.pickerOpen,
    albumChoice: notes.choice.state,
  })

  const layerEvents: Handlers<ImportLayersEvents> = {
    homePicked: home.classifyPickedPhotos,
    albumPicked: album.addLibraryPhotosToOpenAlbum,
    homePickerClosed: home.closeLibraryPicker,
    albumPickerClosed: album.closeLibraryPicker,
    classifyToggle: home.toggleClassifyAlbum,
    classifyCreateAlbum: () => ctx.deps.openCreateAlbum(),
    classifySkip: home.skipClassify,
    classifyConfirm: home.confirmClassify,
    summaryClose: home.closeSummary,
    duplicatesSkip: duplicates.skip,
    duplicatesAdd: duplicates.addToOpenAlbum,
    choiceToggle: notes.choice.toggle,
    choiceNewAlbumRow: notes.choice.setNewAlbumRow,
    choiceNewAlbumName: notes.choice.setNewAlbumName,
    choiceCreateAlbum: notes.choice.createFromRow,
    choiceCancel: notes.choice.cancel,
    choiceConfirm: notes.choice.confirm,
  }

  return {
    feature,
    importBusy: run.busy,
    finishBeforeQuit: run.finishBeforeQuit,
    /** the home view's import menu (template ref), closed before a home import starts */
    bindHomeMenu: home.bindMenu,
    closeHomeImportMenu: home.closeMenu,
    onHomeImportSelect: home.onSelect,
    onAlbumImportSelect: album.onSelect,
    importFromNotes: notes.importFromNotes,
    layerProps,
    layerEvents,
    // the parts, by entry point
    run,
    home,
    album,
    duplicates,
    notes,
  }
}
