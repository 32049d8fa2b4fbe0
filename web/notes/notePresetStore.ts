// The two stored template lists of an account: the note history and the
// custom templates, each one enveloped value in browser storage.
import {
  accountMemoryKey,
  browserStorage,
  CUSTOM_NOTE_PRESETS_KEY_PREFIX,
  NOTE_PRESETS_KEY_PREFIX,
  readAccountValue,
  writeAccountValue,
  type ValueStorage,
} from '../store'
import { normaliseCustomPresets, normaliseNotePresets, type NotePreset } from './notePresets'

function loadList(
  prefix: string,
  normalise: (list: unknown) => NotePreset[],
  userId: unknown,
  accountKey: unknown,
  storage: ValueStorage | null,
): NotePreset[] {
  const key = accountMemoryKey(prefix, userId)
  if (!key || !storage) return []
  try {
    const value = readAccountValue<unknown>(storage, key, userId, accountKey)
    if (value.status !== 'ok') return []
    if (!Array.isArray(value.data)) {
      storage.removeItem(key)
      return []
    }
    return normalise(value.data)
  } catch {
    // an unreadable storage reads as no templates, as an absent list does
    return []
  }
}

function saveList(
  prefix: string,
  normalise: (list: unknown) => NotePreset[],
  userId: unknown,
  list: unknown,
  accountKey: unknown,
  storage: ValueStorage | null,
): NotePreset[] {
  const normalised = normalise(list)
  try {
    writeAccountValue(storage, accountMemoryKey(prefix, userId), userId, accountKey, normalised)
  } catch {
    // a full or unavailable storage keeps the list for this session only
  }
  return normalised
}

export function loadNotePresets(userId: unknown, accountKey: unknown, storage = browserStorage()): NotePreset[] {
  return loadList(NOTE_PRESETS_KEY_PREFIX, normaliseNotePresets, userId, accountKey, storage)
}

export function saveNotePresets(userId: unknown, list: unknown, accountKey: unknown, storage = browserStorage()): NotePreset[] {
  return saveList(NOTE_PRESETS_KEY_PREFIX, normaliseNotePresets, userId, list, accountKey, storage)
}

export function loadCustomNotePresets(userId: unknown, accountKey: unknown, storage = browserStorage()): NotePreset[] {
  return loadList(CUSTOM_NOTE_PRESETS_KEY_PREFIX, normaliseCustomPresets, userId, accountKey, storage)
}

export function saveCustomNotePresets(userId: unknown, list: unknown, accountKey: unknown, storage = browserStorage()): NotePreset[] {
  return saveList(CUSTOM_NOTE_PRESETS_KEY_PREFIX, normaliseCustomPresets, userId, list, accountKey, storage)
}
