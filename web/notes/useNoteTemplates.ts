// The account's note templates as the main window holds them: the note
// history and the custom list, with the handlers of the templates panel's
// create and delete requests and the history record kept after every save.
import { ref, shallowRef } from 'vue'
import type { PhotoRecord } from '../store'
import {
  addCustomNotePreset,
  keepMatchedNotePresets,
  noteSignature,
  noteSummary,
  recordNotePresetUse,
  removeCustomNotePreset,
  type NotePreset,
} from './notePresets'
import {
  loadCustomNotePresets,
  loadNotePresets,
  saveCustomNotePresets,
  saveNotePresets,
} from './notePresetStore'
import { browserStorage, type ValueStorage } from '../store'

export interface NoteTemplatesDeps {
  currentUserId(): number | null
  currentAccountKey(): string
  requireLogin(): boolean
  toast(message: string): void
  storage?: ValueStorage | null
}

export function useNoteTemplates(deps: NoteTemplatesDeps) {
  const storage = deps.storage === undefined ? browserStorage() : deps.storage
  const notePresets = shallowRef<NotePreset[]>([])
  const customPresets = shallowRef<NotePreset[]>([])
  const loadedFor = ref<number | null>(null)

  function loadTemplates() {
    const id = deps.currentUserId()
    const key = deps.currentAccountKey()
    loadedFor.value = id
    notePresets.value = id === null ? [] : loadNotePresets(id, key, storage)
    customPresets.value = id === null ? [] : loadCustomNotePresets(id, key, storage)
  }

  function resetTemplates() {
    loadedFor.value = null
    notePresets.value = []
    customPresets.value = []
  }

  function createCustomTemplate(payload: { note?: unknown } | null | undefined) {
    if (!deps.requireLogin()) return
    const id = deps.currentUserId()
    const added = addCustomNotePreset(customPresets.value, payload?.note)
    if (!added.ok) return deps.toast(added.message)
    customPresets.value = saveCustomNotePresets(id, added.value.list, deps.currentAccountKey(), storage)
    deps.toast(`已创建模板「${noteSummary(added.value.preset)}」`)
  }

  function deleteCustomTemplate(preset: unknown) {
    if (!deps.requireLogin()) return
    const before = customPresets.value
    const next = removeCustomNotePreset(before, preset)
    if (next.length === before.length) {
      return deps.toast('这条模板不在自建列表里，改掉相关照片的备注后它会自动消失')
    }
    customPresets.value = saveCustomNotePresets(deps.currentUserId(), next, deps.currentAccountKey(), storage)
    deps.toast(`已删除模板「${noteSummary(preset)}」`)
  }

  /** Remembers a saved note (its date, location and people) with the photos it went to. */
  function recordNoteHistory(userId: unknown, note: unknown, photos: readonly PhotoRecord[]) {
    if (userId === null || userId === undefined || userId === '' || !photos.length) return
    if (!noteSignature(note)) return
    const albumIds: number[] = []
    for (const p of photos) {
      for (const id of p.albumIds) if (!albumIds.includes(id)) albumIds.push(id)
    }
    const next = recordNotePresetUse(notePresets.value, {
      note,
      count: photos.length,
      sampleIds: photos.map((p) => p.id),
      albumIds,
    })
    notePresets.value = saveNotePresets(userId, next, deps.currentAccountKey(), storage)
  }

  /** Drops remembered notes that no photo of the snapshot carries any more. */
  function pruneHistory(snapshot: readonly PhotoRecord[]) {
    if (!notePresets.value.length || !snapshot.length) return
    const kept = keepMatchedNotePresets(notePresets.value, snapshot)
    if (kept.length < notePresets.value.length) {
      notePresets.value = saveNotePresets(deps.currentUserId(), kept, deps.currentAccountKey(), storage)
    }
  }

  return {
    notePresets,
    customPresets,
    loadTemplates,
    resetTemplates,
    createCustomTemplate,
    deleteCustomTemplate,
    recordNoteHistory,
    pruneHistory,
  }
}

export type NoteTemplates = ReturnType<typeof useNoteTemplates>
