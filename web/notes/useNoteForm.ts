// The drawer's note form bound to the workspace's target, its save request,
// and the templates panel: fill, one-click save, undo, delete and create.
import { computed, reactive, ref, shallowRef, watch } from 'vue'
import { cleanDateText, validateDateText } from '../photos'
import type { PhotoRecord } from '../store'
import {
  countPhotosWithNote,
  listNoteTemplates,
  matchNoteQuery,
  noteSearchVocabulary,
  noteShortLabel,
  noteSignature,
  presetSearchText,
  type NotePreset,
} from './notePresets'
import { emptyNoteForm, type NoteForm } from './notesBatch'
import type { TemplateUndoPhoto } from './useNotesBatch'

export interface TemplateUndo {
  form: NoteForm
  photos: TemplateUndoPhoto[]
  saved: boolean
}

export interface NoteFormEvents {
  /** `stay`: saved because the form lets go of the photo; the workspace neither steps nor clears its selection. */
  saveNote(payload: { photo: PhotoRecord; form: NoteForm; stay?: boolean }): void
  saveBatch(payload: { ids: number[]; form: NoteForm }): void
  restoreNotes(payload: { photos: TemplateUndoPhoto[] }): void
  createPreset(payload: { note: { date: string; location: string; people: string } }): void
  deletePreset(preset: NotePreset): void
  toast(message: string): void
}

export interface NoteFormOptions {
  target: () => PhotoRecord | null
  targetCount: () => number
  multiSelected: () => boolean
  /** The save targets in stored batch order. */
  saveTargets: () => PhotoRecord[]
  importing: () => boolean
  notePresets: () => readonly NotePreset[]
  customPresets: () => readonly NotePreset[]
  libraryPhotos: () => readonly PhotoRecord[]
  openDrawer: () => void
  focusDate: () => void
  focusCreateDate: () => void
  /** Makes the photo the note target again (its typed date could not be saved). */
  keepTarget: (photo: PhotoRecord) => void
  events: NoteFormEvents
}

const str = (v: unknown) => (typeof v === 'string' ? v : '')

function notesOf(photo: PhotoRecord): TemplateUndoPhoto {
  return {
    id: photo.id,
    date: str(photo.date),
    location: str(photo.location),
    people: str(photo.people),
    event: str(photo.event),
    isProcessed: photo.isProcessed === true,
  }
}

export function useNoteForm(o: NoteFormOptions) {
  const form = reactive<NoteForm>(emptyNoteForm())
  const undo = shallowRef<TemplateUndo | null>(null)

  const panelOpen = ref(false)
  const search = ref('')
  const askPreset = shallowRef<NotePreset | null>(null)
  const createOpen = ref(false)
  const createForm = reactive({ date: '', location: '', people: '' })
  const refusal = shallowRef<{ preset: NotePreset; count: number } | null>(null)

  const copyForm = (): NoteForm => ({ date: form.date, location: form.location, people: form.people, event: form.event })
  const setForm = (f: NoteForm) => Object.assign(form, f)
  const sameForm = (a: NoteForm, b: NoteForm) =>
    a.date === b.date && a.location === b.location && a.people === b.people && a.event === b.event

  // The single photo whose note the form shows, and what the form held when it
  // was loaded or last saved: anything else in the form was typed since.
  let bound: { photo: PhotoRecord; loaded: NoteForm } | null = null
  const hasUnsavedEdits = () => !!bound && !sameForm(copyForm(), bound.loaded)

  function loadFromTarget() {
    const target = o.target()
    if (undo.value && !undo.value.saved) undo.value = null
    if (!target) {
      bound = null
      setForm(emptyNoteForm())
      return
    }
    if (o.multiSelected()) {
      bound = null
      return
    }
    setForm({
      date: cleanDateText(target.date),
      location: str(target.location),
      people: str(target.people),
      event: str(target.event),
    })
    bound = { photo: target, loaded: copyForm() }
  }

  /**
   * Saves what was typed for the single photo the form shows before the form
   * lets go of it, through the same checks as the save button. False when the
   * date cannot be saved: its error is shown and the typed text stays.
   * A template filled in but not saved is dropped, as a change of target does.
   */
  function saveBeforeLeaving(): boolean {
    if (!bound || !hasUnsavedEdits() || (undo.value && !undo.value.saved) || o.importing()) return true
    const verdict = validateDateText(form.date)
    if (!verdict.ok) {
      o.events.toast(verdict.error)
      o.focusDate()
      return false
    }
    // A form emptied by hand holds nothing to keep (an empty note is never saved).
    if (!form.date && !form.location && !form.people && !form.event) return true
    bound.loaded = copyForm()
    o.events.saveNote({ photo: bound.photo, form: copyForm(), stay: true })
    return true
  }

  function onTargetChange() {
    const target = o.target()
    if (bound && target && target.id === bound.photo.id) {
      // The same photo in a newer record: typed text stays in the form.
      if (hasUnsavedEdits()) {
        bound.photo = target
        return
      }
    } else if (bound && !o.multiSelected() && !saveBeforeLeaving()) {
      o.keepTarget(bound.photo)
      return
    }
    loadFromTarget()
  }
  watch(() => o.target(), onTargetChange)
  loadFromTarget()

  // ------------------------------------------------------------------- save

  function saveNoteForm() {
    if (o.importing() || o.targetCount() === 0) return
    const verdict = validateDateText(form.date)
    if (!verdict.ok) {
      o.events.toast(verdict.error)
      o.focusDate()
      return
    }
    if (!form.date && !form.location && !form.people && !form.event) {
      o.events.toast('请至少填写一项备注内容')
      return
    }
    const targets = o.saveTargets()
    if (undo.value && !undo.value.saved) {
      undo.value = { ...undo.value, photos: targets.map(notesOf), saved: true }
    }
    if (targets.length > 1) {
      o.events.saveBatch({ ids: targets.map((p) => p.id), form: copyForm() })
    } else {
      const target = o.target()
      if (target) {
        if (bound && bound.photo.id === target.id) bound.loaded = copyForm()
        o.events.saveNote({ photo: target, form: copyForm() })
      }
    }
  }

  function markSaved() {
    if (undo.value && !undo.value.saved) undo.value = { ...undo.value, saved: true }
  }

  // -------------------------------------------------------------- templates

  const templates = computed(() => listNoteTemplates(o.customPresets(), o.notePresets(), o.libraryPhotos()))
  const vocabulary = computed(() => noteSearchVocabulary(templates.value))
  const shownTemplates = computed(() => {
    const q = search.value.trim()
    if (!q) return templates.value
    return templates.value.filter((t) => matchNoteQuery(presetSearchText(t), q, vocabulary.value))
  })

  function openTemplates() {
    if (!o.target()) {
      o.events.toast('请先在左侧选择要写备注的照片')
      return
    }
    search.value = ''
    panelOpen.value = true
  }

  function closeTemplates() {
    panelOpen.value = false
    askPreset.value = null
    createOpen.value = false
    refusal.value = null
  }

  /** Escape inside the panel: the innermost card first. */
  function closeTopTemplatesLayer() {
    if (refusal.value) refusal.value = null
    else if (createOpen.value) createOpen.value = false
    else if (askPreset.value) askPreset.value = null
    else closeTemplates()
  }

  function askUseTemplate(preset: NotePreset) {
    createOpen.value = false
    refusal.value = null
    askPreset.value = preset
  }

  function applyTemplate(preset: NotePreset, opts: { silent?: boolean } = {}): boolean {
    if (!o.target()) {
      o.events.toast('请先在左侧选择要写备注的照片')
      return false
    }
    const before = copyForm()
    setForm({
      date: cleanDateText(preset.note.date),
      location: preset.note.location,
      people: preset.note.people,
      event: form.event,
    })
    undo.value = { form: before, photos: [], saved: false }
    o.openDrawer()
    closeTemplates()
    if (!opts.silent) o.events.toast(`已填好「${noteShortLabel(preset)}」，看看没问题再点保存`)
    return true
  }

  function quickSave(preset: NotePreset) {
    if (applyTemplate(preset, { silent: true })) saveNoteForm()
  }

  function undoTemplate() {
    const record = undo.value
    if (!record) {
      o.events.toast('没有可撤销的模板操作')
      return
    }
    undo.value = null
    o.openDrawer()
    if (record.saved && record.photos.length) {
      o.events.restoreNotes({ photos: record.photos })
      return
    }
    setForm(record.form)
    o.events.toast(record.saved ? '已撤销上次模板使用，表单回到之前的内容' : '已撤销上次模板使用，表单回到填写之前')
  }

  function requestDeleteTemplate(preset: NotePreset) {
    const count = countPhotosWithNote(preset, o.libraryPhotos())
    const custom = o.customPresets().some((p) => p.signature === preset.signature)
    if (count > 0 || !custom) {
      askPreset.value = null
      refusal.value = { preset, count }
      return
    }
    o.events.deletePreset(preset)
  }

  function openCreate() {
    askPreset.value = null
    refusal.value = null
    Object.assign(createForm, { date: '', location: '', people: '' })
    createOpen.value = true
  }

  function submitCreate() {
    const verdict = validateDateText(createForm.date)
    if (!verdict.ok) {
      o.events.toast(verdict.error)
      o.focusCreateDate()
      return
    }
    const note = {
      date: cleanDateText(createForm.date),
      location: createForm.location.trim(),
      people: createForm.people.trim(),
    }
    if (!note.date && !note.location && !note.people) {
      o.events.toast('请至少填写一项：日期、地点或人物')
      return
    }
    const sig = noteSignature(note)
    if (templates.value.some((t) => t.signature === sig)) {
      o.events.toast('这条模板已经在列表里了')
      return
    }
    o.events.createPreset({ note })
    createOpen.value = false
    search.value = ''
  }

  return {
    form,
    undo,
    panelOpen,
    search,
    askPreset,
    createOpen,
    createForm,
    refusal,
    templates,
    shownTemplates,
    saveNoteForm,
    saveBeforeLeaving,
    markSaved,
    openTemplates,
    closeTemplates,
    closeTopTemplatesLayer,
    askUseTemplate,
    applyTemplate,
    quickSave,
    undoTemplate,
    requestDeleteTemplate,
    openCreate,
    submitCreate,
  }
}

export type NoteFormState = ReturnType<typeof useNoteForm>
