// The album question asked before an import from the notes view: one pending
// answer at a time, answered exactly once however the dialog closes.
import { reactive } from 'vue'
import type { AlbumRecord } from '../store'
import { normalizeIdList } from './importResult'

export interface AlbumChoiceDeps {
  requireLogin(): boolean
  albums(): readonly AlbumRecord[]
  /** Adds an album record of the account with a default cover; its new id. */
  createAlbum(name: string): Promise<number | null>
  loadAlbums(): Promise<void>
  showToast(message: string): void
}

export const NEW_ALBUM_NAME_MAX = 20

export function useAlbumChoice(deps: AlbumChoiceDeps) {
  const state = reactive({
    open: false,
    count: 0,
    ticked: [] as number[],
    newAlbumOpen: false,
    newAlbumName: '',
    creating: false,
  })
  let pending: ((answer: number[] | null) => void) | null = null

  function answer(value: number[] | null) {
    const resolve = pending
    pending = null
    state.open = false
    state.newAlbumOpen = false
    state.newAlbumName = ''
    resolve?.(value)
  }

  function pickImportAlbums(count: unknown): Promise<number[] | null> {
    if (pending) answer(null)
    state.ticked = []
    state.count = typeof count === 'number' && Number.isFinite(count) ? count : 0
    state.newAlbumOpen = false
    state.newAlbumName = ''
    state.open = true
    return new Promise((resolve) => {
      pending = resolve
    })
  }

  const cancel = () => answer(null)
  const confirm = () => answer(normalizeIdList(state.ticked))

  function toggle(id: number) {
    const n = Number(id)
    state.ticked = state.ticked.includes(n) ? state.ticked.filter((t) => t !== n) : [...state.ticked, n]
  }

  function tick(id: number) {
    if (!state.ticked.includes(Number(id))) state.ticked = [...state.ticked, Number(id)]
  }

  async function createFromRow() {
    if (state.creating || !deps.requireLogin()) return
    const name = state.newAlbumName.trim()
    if (!name) return
    const same = deps.albums().find((a) => a.name === name)
    if (same) {
      tick(same.id)
      state.newAlbumOpen = false
      state.newAlbumName = ''
      deps.showToast(`已经有同名相册「${name}」，已为您勾选`)
      return
    }
    state.creating = true
    try {
      const id = await deps.createAlbum(name)
      if (id === null) return
      await deps.loadAlbums()
      tick(id)
      state.newAlbumOpen = false
      state.newAlbumName = ''
      deps.showToast(`已创建相册「${name}」，这批照片会直接归入`)
    } catch (error) {
      console.error('新建相册失败', error)
      deps.showToast('新建相册失败，请重试')
    } finally {
      state.creating = false
    }
  }

  return { state, pickImportAlbums, cancel, confirm, toggle, createFromRow }
}

export type AlbumChoice = ReturnType<typeof useAlbumChoice>
