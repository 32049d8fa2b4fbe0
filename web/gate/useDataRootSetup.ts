// State and actions of the library-folder setup screen: live probing of the
// typed or picked path (debounced, newest answer wins), picking and confirming.
import { computed, onScopeDispose, ref, watch } from 'vue'
import { failureOf, homeDir, openFolder, type ErrorCode } from '../shell'
import {
  appendDefaultFolderName,
  cleanPathInput,
  expandHomePath,
  lookedAtMarkerId,
  openDataRoot,
  probeDataRoot,
  validateLibraryPath,
  type DataRootProbe,
  type OpenedDataRoot,
} from '../store'
import {
  CONFIRM_FAILED,
  DIALOG_FAILED,
  PICK_FOLDER_TITLE,
  PROBE_DELAY_MS,
  busyLabel,
  canConfirm,
  catalogueLimit,
  hintText,
  keepsPickedFolder,
  modeTexts,
  noticeText,
  normaliseMode,
  rewordTechnicalTerms,
  showRetryButton,
  statusLine,
  type FolderState,
} from './setupRules'

export interface DataRootSetupProps {
  mode?: string
  initialPath?: string
  savedPath?: string
  message?: string
  expectedLibraryId?: string
  allowExistingLibrary?: boolean
  allowCreate?: boolean
}

export type SetupReady = OpenedDataRoot & { source: 'manual' }

export interface DataRootSetupEmit {
  (e: 'ready', opened: SetupReady): void
  (e: 'exit'): void
  (e: 'retry'): void
}

// What a refusal of the folder tells about it (see store/dataRootError.ts).
const ERROR_CODE_STATES: Partial<Record<ErrorCode, FolderState>> = {
  already_exists: 'mismatch',
  not_found: 'missing',
  invalid_data: 'invalid-marker',
  refused: 'refused',
}

export function useDataRootSetup(props: DataRootSetupProps, emit: DataRootSetupEmit) {
  const pathText = ref('')
  /** The home folder, for paths typed as "~/…". */
  const home = ref('')
  Promise.resolve()
    .then(() => homeDir())
    .then((dir) => (home.value = typeof dir === 'string' ? dir : ''))
    // without it a path typed as "~/…" goes to the host as typed, which reads "~" the same way
    .catch(() => {})
  const checkPath = (text: string) => validateLibraryPath(text, home.value)
  const folderState = ref<FolderState>('idle')
  const folderMessage = ref('')
  const probing = ref(false)
  const confirming = ref(false)
  const errorText = ref('')

  let timer: ReturnType<typeof setTimeout> | null = null
  let probeCounter = 0

  const mode = computed(() => normaliseMode(props.mode))
  const allowCreate = computed(() => props.allowCreate === true)
  const allowExisting = computed(() => props.allowExistingLibrary !== false)
  const view = computed(() => ({ mode: mode.value, allowCreate: allowCreate.value, folderState: folderState.value }))

  const texts = computed(() => modeTexts(view.value))
  const status = computed(() => statusLine(view.value, folderMessage.value))
  const hint = computed(() => hintText(view.value))
  const notice = computed(() => noticeText(props.message ?? '', folderState.value, allowExisting.value, mode.value))
  const primaryLabel = computed(() => (confirming.value ? busyLabel(view.value) : texts.value.primary))
  const retryShown = computed(() => showRetryButton(mode.value))
  const confirmEnabled = computed(() =>
    canConfirm({
      ...view.value,
      pathText: pathText.value,
      confirming: confirming.value,
      probing: probing.value,
    }),
  )

  function cancelTimer() {
    if (timer !== null) {
      clearTimeout(timer)
      timer = null
    }
  }

  /** Probes a path; answers null when a newer probe has started meanwhile. */
  async function runProbe(text: string): Promise<DataRootProbe | null> {
    const mine = ++probeCounter
    const checked = checkPath(text)
    if (!checked.ok) {
      folderState.value = 'invalid'
      folderMessage.value = rewordTechnicalTerms(checked.message)
      probing.value = false
      return { status: 'invalid', path: '', message: checked.message }
    }
    probing.value = true
    const probe = await probeDataRoot(checked.value)
    if (mine !== probeCounter) return null
    probing.value = false
    folderState.value = probe.status
    folderMessage.value = rewordTechnicalTerms(probe.message ?? '')
    const read = lookedAtMarkerId(probe.info?.marker)
    const limited = catalogueLimit(probe.status, read.ok ? (read.value ?? '') : '', {
      allowExistingLibrary: allowExisting.value,
      expectedLibraryId: props.expectedLibraryId ?? '',
    })
    if (limited) {
      folderState.value = limited.folderState
      folderMessage.value = limited.message
    }
    return probe
  }

  function probeNow(text: string) {
    cancelTimer()
    folderState.value = 'checking'
    void runProbe(text)
  }

  function onInput(text: string) {
    pathText.value = text
    errorText.value = ''
    probeCounter += 1
    cancelTimer()
    if (!text.trim()) {
      folderState.value = 'idle'
      folderMessage.value = ''
      probing.value = false
      return
    }
    folderState.value = 'checking'
    timer = setTimeout(() => {
      timer = null
      void runProbe(pathText.value)
    }, PROBE_DELAY_MS)
  }

  async function pickFolder() {
    if (confirming.value) return
    errorText.value = ''
    let chosen: string | null
    try {
      const typed = expandHomePath(pathText.value, home.value)
      chosen = await openFolder({ title: PICK_FOLDER_TITLE, library: true, ...(typed ? { defaultPath: typed } : {}) })
    } catch (e) {
      console.error('[DataRootSetup] 选择文件夹失败', e)
      errorText.value = DIALOG_FAILED
      return
    }
    if (!chosen) return
    cancelTimer()
    folderState.value = 'checking'
    const cleaned = cleanPathInput(chosen)
    const probe = await runProbe(cleaned)
    if (!probe) return
    const next = keepsPickedFolder(probe) ? cleaned : appendDefaultFolderName(cleaned)
    pathText.value = next
    probeNow(next)
  }

  async function confirm() {
    if (!confirmEnabled.value) return
    const checked = checkPath(pathText.value)
    if (!checked.ok) {
      folderState.value = 'invalid'
      folderMessage.value = rewordTechnicalTerms(checked.message)
      return
    }
    confirming.value = true
    errorText.value = ''
    try {
      const opened = await openDataRoot({
        path: checked.value,
        createIfMissing: (mode.value === 'first-run' || allowCreate.value) && folderState.value === 'missing',
        createMarkerIfMissing: true,
        expectedLibraryId: props.expectedLibraryId ?? '',
        allowLegacyWithoutMarker: true,
      })
      emit('ready', { ...opened, source: 'manual' })
    } catch (e) {
      console.error('[DataRootSetup] 准备图库失败', e)
      const failure = failureOf(e, '')
      const next = ERROR_CODE_STATES[failure.code]
      if (next) folderState.value = next
      if (next === 'refused') {
        // The host's reason takes the status line, as a look would have said it.
        folderMessage.value = rewordTechnicalTerms(failure.message)
        errorText.value = folderMessage.value ? '' : CONFIRM_FAILED
      } else {
        errorText.value = rewordTechnicalTerms(failure.message) || CONFIRM_FAILED
      }
    } finally {
      confirming.value = false
    }
  }

  function exit() {
    if (!confirming.value) emit('exit')
  }

  function retry() {
    if (!confirming.value) emit('retry')
  }

  watch(
    () => [props.initialPath, props.savedPath] as const,
    ([initial, saved]) => {
      const cleaned = cleanPathInput(initial || saved || '')
      if (cleaned && cleaned !== pathText.value) {
        pathText.value = cleaned
        probeCounter += 1
        probeNow(cleaned)
      }
    },
    { immediate: true },
  )

  // A new mode, or a changed rule for existing libraries, makes the last
  // answer stale: look at the folder again.
  watch(
    () => [mode.value, allowExisting.value, props.expectedLibraryId ?? ''] as const,
    () => {
      errorText.value = ''
      if (pathText.value.trim()) probeNow(pathText.value)
    },
  )

  onScopeDispose(() => {
    cancelTimer()
    probeCounter += 1
  })

  return {
    pathText,
    folderState,
    folderMessage,
    probing,
    confirming,
    errorText,
    mode,
    texts,
    status,
    hint,
    notice,
    primaryLabel,
    retryShown,
    confirmEnabled,
    onInput,
    pickFolder,
    confirm,
    exit,
    retry,
  }
}
