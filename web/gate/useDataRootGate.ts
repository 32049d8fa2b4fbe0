// The start-up gate: upgrades the local database once, finds the library
// folder and proves that it belongs to the catalogue before the main window may
// open. Until then a close request of the window ends the program at once.
import { ref } from 'vue'
import { acceptDataRoot, ackCloseRequest, appLocalDataDir, attempt, diskSpace, listen, quitApp, type Result } from '../shell'
import {
  activateDataRoot,
  appDb,
  migrateLegacyDatabase,
  readDataRootConfig,
  readLibraryId,
  resolveDataRoot,
  suggestedLibraryFolder,
  writeLibraryId,
  type OpenedDataRoot,
} from '../store'
import {
  CHECKING_LABEL,
  CHECKING_SUB_LABEL,
  checkLibraryBinding,
  progressLabel,
  progressSubLabel,
  resolveExpectedId,
  setupPropsFor,
  type BindingContext,
  type BindingFolder,
  type GateState,
} from './gateLogic'
import { describeDbFailure, type DataDisk, type DbFailureText } from './dbFailure'

export const LOCATE_MESSAGE =
  '这台电脑上还有照片清单，但找不到对应的图库文件夹。请把原来的硬盘重新接入，或手动选择原来的图库目录。'

const messageOf = (e: unknown): string => (e instanceof Error ? e.message : e == null ? '' : String(e))

async function countPhotos(): Promise<Result<number>> {
  return attempt(() => appDb.photos.count(), '')
}

/** The program's data folder (where the catalogue lives) and its disk as the host measures it. */
async function measureDataDisk(): Promise<{ folder: string; disk: DataDisk | null }> {
  let folder = ''
  try {
    folder = await appLocalDataDir()
    const space = await diskSpace(folder)
    const availableBytes = Number(space.availableBytes)
    const totalBytes = Number(space.totalBytes)
    if (!Number.isFinite(availableBytes) || !Number.isFinite(totalBytes)) return { folder, disk: null }
    return { folder, disk: { availableBytes, totalBytes } }
  } catch {
    return { folder, disk: null }
  }
}

export interface DataRootGateOptions {
  /** Records a failure with its original text in the error log. */
  logFailure?: (where: string, error: unknown) => void
}

export function useDataRootGate(options: DataRootGateOptions = {}) {
  const state = ref<GateState>('checking')
  const label = ref(CHECKING_LABEL)
  const subLabel = ref(CHECKING_SUB_LABEL)
  const message = ref('')
  /** The failed database step in words: its title, message and what to do. */
  const dbFailure = ref<DbFailureText | null>(null)
  const initialPath = ref('')
  const savedPath = ref('')
  const expectedLibraryId = ref('')
  const allowExistingLibrary = ref(false)
  const allowCreate = ref(false)
  const quitting = ref(false)

  let unlisten: (() => void) | null = null
  let listening = false

  async function quit() {
    if (quitting.value) return
    quitting.value = true
    try {
      await quitApp()
    } catch (e) {
      quitting.value = false
      console.error('[DataRootGate] 退出失败', e)
    }
  }

  async function onExitRequested(seq: number) {
    try {
      await ackCloseRequest(seq)
    } catch (e) {
      console.error('[DataRootGate] 关闭请求回执失败', e)
    }
    await quit()
  }

  async function registerExitListener() {
    listening = true
    try {
      const off = await listen<number>('app-exit-requested', (seq) => void onExitRequested(seq))
      // Handed over (or unmounted) while the subscription was being made.
      if (!listening) off()
      else unlisten = off
    } catch {
      // outside the desktop shell there are no close requests to answer
    }
  }

  /** Stops answering close requests; the main window answers them from now on. */
  function releaseExitListener() {
    listening = false
    const off = unlisten
    unlisten = null
    if (off) {
      try {
        off()
      } catch {
        // the host forgets the subscription with the page anyway
      }
    }
  }

  // A photo count that cannot be read is never taken as "no photos": that could
  // bind the catalogue to the wrong folder or create a new library over it.
  function countFailed(reason: string) {
    console.error('[DataRootGate] 读取本机索引失败', reason)
    message.value = `读取本机照片清单失败：${reason || '未知错误'}。请稍后点「重新检查」重试。`
    allowExistingLibrary.value = false
    allowCreate.value = false
    state.value = 'missing'
  }

  async function bindLibraryFolder(folder: BindingFolder, ctx: BindingContext): Promise<boolean> {
    const answer = checkLibraryBinding(folder, ctx)
    if (!answer.ok) {
      allowExistingLibrary.value = false
      if (folder.root) {
        initialPath.value = folder.root
        savedPath.value = folder.root
      }
      message.value = answer.message
      state.value = 'mismatch'
      return false
    }
    const libraryId = (folder.libraryId ?? '').trim()
    if (!ctx.dbId || answer.value.rebind) {
      try {
        await writeLibraryId(libraryId)
      } catch (e) {
        message.value = `无法把图库信息保存到这台电脑：${messageOf(e)}`
        state.value = 'mismatch'
        return false
      }
    }
    try {
      await activateDataRoot({ path: folder.root ?? '', libraryId })
    } catch (e) {
      message.value = `无法保存图库位置：${messageOf(e)}`
      state.value = 'mismatch'
      return false
    }
    // Until now the host held the folder only while it was being checked, so
    // that a refused one gives way to the next the user chooses; from here on
    // it is the library of this run.
    try {
      await acceptDataRoot(folder.root ?? '')
    } catch (e) {
      message.value = messageOf(e) || '确认图库失败，请重试。'
      state.value = 'mismatch'
      return false
    }
    // The exit listener stays until the main window has its own (see exitHandover).
    state.value = 'ready'
    return true
  }

  async function startGate() {
    state.value = 'checking'
    message.value = ''
    dbFailure.value = null
    label.value = CHECKING_LABEL
    subLabel.value = CHECKING_SUB_LABEL

    try {
      await migrateLegacyDatabase({
        onProgress: (p) => {
          label.value = progressLabel(p)
          subLabel.value = progressSubLabel(p)
        },
      })
    } catch (e) {
      console.error('[DataRootGate] 本地数据库升级失败', e)
      options.logFailure?.('[DataRootGate] 本地数据库', e)
      const { folder, disk } = await measureDataDisk()
      dbFailure.value = describeDbFailure(e, folder, disk)
      message.value = dbFailure.value.message
      state.value = 'db-error'
      return
    }

    const config = readDataRootConfig()
    savedPath.value = config?.path ?? ''
    initialPath.value = savedPath.value
    const configId = (config?.libraryId ?? '').trim()

    const dbId = await readLibraryId()
    const counted = await countPhotos()
    if (!counted.ok) {
      expectedLibraryId.value = dbId || configId
      countFailed(counted.message)
      return
    }
    const index = { dbId, configId, photoCount: counted.value }
    const setupProps = setupPropsFor(index)
    expectedLibraryId.value = setupProps.expectedLibraryId
    allowExistingLibrary.value = setupProps.allowExistingLibrary
    allowCreate.value = setupProps.allowCreate

    try {
      const resolution = await resolveDataRoot({ expectedLibraryId: resolveExpectedId(index) })
      switch (resolution.status) {
        case 'ready': {
          const bound = await bindLibraryFolder(resolution, {
            dbId,
            photoCount: index.photoCount,
            source: resolution.source,
          })
          if (!bound && resolution.root) {
            initialPath.value = resolution.root
            savedPath.value = resolution.root
          }
          break
        }
        case 'unconfigured':
          if (index.photoCount > 0) {
            initialPath.value = ''
            message.value = LOCATE_MESSAGE
            state.value = 'locate'
          } else {
            initialPath.value = await suggestedLibraryFolder().catch(() => '')
            state.value = 'setup'
          }
          break
        default:
          savedPath.value = resolution.savedPath || savedPath.value
          initialPath.value = savedPath.value
          if (resolution.status === 'mismatch') {
            message.value = resolution.message || '这个图库与当前照片清单不匹配。'
            state.value = 'mismatch'
          } else {
            message.value = resolution.message || '图库位置暂时不可用。'
            state.value = 'missing'
          }
      }
    } catch (e) {
      console.error('[DataRootGate] 初始化图库失败', e)
      message.value = messageOf(e) || '初始化图库失败，请重试。'
      state.value = 'missing'
    }
  }

  /** The user confirmed a folder on the setup screen. */
  async function onSetupReady(opened: OpenedDataRoot) {
    try {
      const dbId = await readLibraryId()
      const counted = await countPhotos()
      if (!counted.ok) {
        countFailed(counted.message)
        return
      }
      if (counted.value > 0) console.info('[DataRootGate] 本机索引照片数', counted.value)
      await bindLibraryFolder(opened, { dbId, photoCount: counted.value, source: 'manual' })
    } catch (e) {
      console.error('[DataRootGate] 确认图库失败', e)
      message.value = messageOf(e) || '确认图库失败，请重试。'
      state.value = 'mismatch'
    }
  }

  return {
    state,
    label,
    subLabel,
    message,
    dbFailure,
    initialPath,
    savedPath,
    expectedLibraryId,
    allowExistingLibrary,
    allowCreate,
    quitting,
    startGate,
    bindLibraryFolder,
    onSetupReady,
    onExitRequested,
    quit,
    registerExitListener,
    releaseExitListener,
  }
}
