// The album question asked before an import from the notes view: one pending
// answer at a time, answered exactly once however the dialog closes.
import { reactive } from 'vue'
import { fail, ok, type AlbumRecord, type Result } from '../store'

export interface AlbumChoiceDeps {
  requireLogin(): boolean
  albums(): readonly AlbumRecord[]
  /** Adds an album record of the account with a default cover: its new id. */
  createAlbum(name: string): Promise<Result<number>>
  loadAlbums(): Promise<void>
  showToast(message: string): void
}

export interface AlbumChoiceState {
  open: boolean
  /** files of the import waiting for the answer */
  count: number
  ticked: number[]
  /** the row that makes a new album is shown, with the name typed so far */
  newAlbumOpen: boolean
  newAlbumName: string
  creating: boolean
}

export const NEW_ALBUM_NAME_MAX = 20

export function useAlbumChoice(deps: AlbumChoiceDeps) {
  const state = reactive<AlbumChoiceState>({
    open: false,
    count: 0,
    ticked: [],
    newAlbumOpen: false,
    newAlbumName: '',
    creating: false,
  })
  let pending: ((answer: Result<number[]>) => void) | null = null

  function answer(value: Result<number[]>) {
    const resolve = pending
    pending = null
    state.open = false
    setNewAlbumRow(false)
    resolve?.(value)
  }

  /** Asks which albums the import's `count` files go into; a failure (canceled) when the user cancels. */
  function pickImportAlbums(count: number): Promise<Result<number[]>> {
    if (pending) cancel()
    state.ticked = []
    state.count = Number.isFinite(count) ? count : 0
    setNewAlbumRow(false)
    state.open = true
    return new Promise((resolve) => {
      pending = resolve
    })
  }

  const cancel = () => answer(fail('canceled', '已取消导入'))
  const confirm = () => answer(ok([...state.ticked]))

  function toggle(id: number) {
    state.ticked = state.ticked.includes(id) ? state.ticked.filter((t) => t !== id) : [...state.ticked, id]
  }

  function tick(id: number) {
    if (!state.ticked.includes(id)) state.ticked = [...state.ticked, id]
  }

  /** Shows or hides the new-album row; hiding it forgets the typed name. */
  function setNewAlbumRow(open: boolean) {
    state.newAlbumOpen = open
    if (!open) state.newAlbumName = ''
  }

  function setNewAlbumName(name: string) {
    state.newAlbumName = name
  }

  async function createFromRow() {
    if (state.creating || !deps.requireLogin()) return
    const name = state.newAlbumName.trim()
    if (!name) return
    const same = deps.albums().find((a) => a.name === name)
    if (same) {
      tick(same.id)
      setNewAlbumRow(false)
      deps.showToast(`已经有同名相册「${name}」，已为您勾选`)
      return
    }
    state.creating = true
    let failure: unknown
    try {
      const created = await deps.createAlbum(name)
      if (created.ok) {
        await deps.loadAlbums()
        tick(created.value)
        setNewAlbumRow(false)
        deps.showToast(`已创建相册「${name}」，这批照片会直接归入`)
        return
      }
      failure = created
    } catch (error) {
      failure = error
    } finally {
      state.creating = false
    }
    console.error('新建相册失败', failure)
    deps.showToast('新建相册失败，请重试')
  }

  return { state, pickImportAlbums, cancel, confirm, toggle, setNewAlbumRow, setNewAlbumName, createFromRow }
}

export type AlbumChoice = ReturnType<typeof useAlbumChoice>
