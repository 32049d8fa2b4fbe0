import { describe, expect, it } from 'vitest'
import type { Result } from '../shell'
import { MemoryStorage } from '../ui/testing/testStorage'
import { makeUserEnvelope, NOTE_PRESETS_KEY_PREFIX } from '../store/accountScope'
import {
  addCustomNotePreset,
  countPhotosWithNote,
  deriveNotePresets,
  keepMatchedNotePresets,
  listNoteTemplates,
  matchNoteQuery,
  mergeNotePresets,
  noteSearchVocabulary,
  noteShortLabel,
  noteSignature,
  noteSummary,
  normaliseNotePresets,
  presetSearchText,
  rankNotePresets,
  recordNotePresetUse,
  removeCustomNotePreset,
  segmentNoteQuery,
  type NotePreset,
} from './notePresets'
import { loadCustomNotePresets, loadNotePresets, saveCustomNotePresets, saveNotePresets } from './notePresetStore'

/** The value of an answer that must have succeeded. */
function added<T>(r: Result<T>): T {
  if (!r.ok) throw new Error(r.message)
  return r.value
}

const entry = (note: Partial<NotePreset["note"]>, extra: Record<string, unknown> = {}) => ({ note, ...extra })
const photo = (id: number, note: Record<string, string>, albumIds: number[] = []) => ({
  id, date: '', location: '', people: '', event: '', albumIds, ...note,
})

describe('normalising and ranking', () => {
  it('drops empty and repeated notes, fills defaults, renames repeated ids', () => {
    const list = normaliseNotePresets([
      null,
      entry({}),
      entry({ date: ' 2026-01-10 ' }, { id: 'a', lastUsedAt: 5 }),
      entry({ date: '2026-01-10' }, { id: 'b', lastUsedAt: 9 }),
      entry({ location: '杭州' }, { id: 'a', firstUsedAt: 3, count: 2.7, sampleIds: [1, '1', '', 2, 3, 4] }),
      entry({ people: '妈妈' }, { source: 'derived', albumIds: [1, 1, 'x', 2, 3, 4, 5, 6, 7] }),
    ])
    expect(list.map((p) => p.id)).toEqual(['a', 'a#2', 'np:\u0001\u0001妈妈'])
    const [first, second, third] = list
    expect(first).toMatchObject({ note: { date: '2026-01-10', location: '', people: '' }, lastUsedAt: 5, useCount: 1, source: 'saved' })
    expect(second).toMatchObject({ firstUsedAt: 3, lastUsedAt: 3, count: 2, sampleIds: [1, 2, 3] })
    expect(third).toMatchObject({ source: 'derived', useCount: 0, albumIds: [1, 2, 3, 4, 5, 6], lastUsedAt: 0 })
  })

  it('ranks by last use, uses, filled fields, count, then signature', () => {
    const base = { firstUsedAt: 1, lastUsedAt: 1, useCount: 1, count: 1 }
    const list = normaliseNotePresets([
      entry({ date: 'b' }, { ...base }),
      entry({ date: 'a' }, { ...base }),
      entry({ date: 'c' }, { ...base, count: 3 }),
      entry({ date: 'd', location: 'x' }, { ...base }),
      entry({ date: 'e' }, { ...base, useCount: 4 }),
      entry({ date: 'f' }, { ...base, lastUsedAt: 2 }),
    ])
    expect(list.map((p) => p.note.date)).toEqual(['f', 'e', 'd', 'c', 'a', 'b'])
  })

  it('keeps 60 of 61 saved notes: the oldest goes', () => {
    let list: NotePreset[] = []
    for (let i = 0; i < 61; i++) list = recordNotePresetUse(list, { note: { location: `地点${i}` }, now: 1000 + i })
    expect(list).toHaveLength(60)
    expect(list.some((p) => p.note.location === '地点0')).toBe(false)
    expect(list[0].note.location).toBe('地点60')
  })

  it('saving the same note twice updates one entry', () => {
    const once = recordNotePresetUse([], { note: { date: '2026-01-10', event: 'x' }, count: 2, sampleIds: [1, 2], now: 10 })
    const twice = recordNotePresetUse(once, { note: { date: '2026-01-10' }, count: 1, now: 20 })
    expect(twice).toHaveLength(1)
    expect(twice[0]).toMatchObject({ useCount: 2, count: 1, sampleIds: [1, 2], firstUsedAt: 10, lastUsedAt: 20 })
    expect(twice[0].id).toMatch(/^np-[0-9a-z]+-[0-9a-z]+-[0-9a-z]{4}$/)
    expect(recordNotePresetUse(twice, { note: { event: 'only event' } })).toEqual(twice)
  })
})

describe('derived, matched and merged lists', () => {
  const photos = [
    photo(1, { date: '2026-01-10', people: '妈妈', location: '杭州' }, [1]),
    photo(2, { date: '2026-01-10', people: '妈妈', location: '杭州' }, [2]),
    photo(3, { event: 'only event' }),
    photo(4, {}),
  ]

  it('derives one template per distinct note', () => {
    const derived = deriveNotePresets(photos)
    expect(derived).toHaveLength(1)
    expect(derived[0]).toMatchObject({ source: 'derived', count: 2, sampleIds: [1, 2], albumIds: [1, 2], useCount: 0 })
    expect(derived[0].id).toBe('derived:' + noteSignature({ date: '2026-01-10', location: '杭州', people: '妈妈' }))
    expect(deriveNotePresets([])).toEqual([])
  })

  it('keeps a history entry with an empty field while a photo carries the rest', () => {
    const history = [entry({ date: '2026-01-10', people: '妈妈' }, { lastUsedAt: 5 }), entry({ location: '北京' }, { lastUsedAt: 4 })]
    expect(keepMatchedNotePresets(history, photos).map((p) => p.note)).toEqual([{ date: '2026-01-10', location: '', people: '妈妈' }])
    expect(keepMatchedNotePresets(history, [])).toHaveLength(2)
  })

  it('lists a custom template once, with its custom id, before the rest', () => {
    const custom = added(addCustomNotePreset([], { date: '2026-01-10', location: '杭州', people: '妈妈' }, { now: 7 })).list
    const history = [entry({ date: '2026-01-10', location: '杭州', people: '妈妈' }, { lastUsedAt: 50 })]
    const list = listNoteTemplates(custom, history, photos)
    expect(list).toHaveLength(1)
    expect(list[0].id).toBe('np-custom:' + noteSignature({ date: '2026-01-10', location: '杭州', people: '妈妈' }))
    expect(mergeNotePresets(custom, [])[0]).toMatchObject({ source: 'saved', useCount: 1 })
  })

  it('custom templates: add, duplicate, empty, remove, count', () => {
    const a = added(addCustomNotePreset([], { location: '西湖', event: 'ignored' }, { now: 1 }))
    expect(a).toMatchObject({ preset: { source: 'custom', note: { location: '西湖' } } })
    expect(addCustomNotePreset(a.list, { location: ' 西湖 ' })).toMatchObject({ ok: false, code: 'already_exists', message: '这条模板已经在列表里了' })
    expect(addCustomNotePreset(a.list, { event: 'x' })).toMatchObject({ ok: false, code: 'invalid_argument' })
    const c = added(addCustomNotePreset(a.list, { people: '小明' }, { now: 2 })).list
    expect(c.map((p) => p.note.people)).toEqual(['小明', ''])
    expect(removeCustomNotePreset(c, a.preset)).toHaveLength(1)
    expect(removeCustomNotePreset(c, { note: { location: '别处' } })).toHaveLength(2)
    expect(countPhotosWithNote({ date: '2026-01-10', location: '杭州', people: '妈妈' }, photos)).toBe(2)
    expect(countPhotosWithNote(deriveNotePresets(photos)[0], photos)).toBe(2)
    expect(countPhotosWithNote({}, photos)).toBe(0)
  })
})

describe('labels and search', () => {
  it('labels', () => {
    expect(noteShortLabel({ date: '2026-01-10', people: '妈妈' })).toBe('妈妈')
    expect(noteShortLabel({})).toBe('未填写备注')
    expect(noteSummary({ date: 'x', location: 'x', people: '妈妈' })).toBe('x · 妈妈')
    expect(noteSummary({ note: { location: '杭州' } })).toBe('杭州')
  })

  const templates = normaliseNotePresets([
    entry({ location: '杭州 西湖', date: '2024-03-15' }),
    entry({ location: '北京', people: '妈妈、小明' }),
    entry({ location: '上海外滩' }),
  ])
  const vocab = noteSearchVocabulary(templates)
  const find = (q: string) => templates.filter((t) => matchNoteQuery(presetSearchText(t), q, vocab)).map((t) => t.note.location).sort()

  it('vocabulary: values, year prefixes, pieces, longest first', () => {
    expect(vocab[0]).toBe('2024-03-15')
    expect(vocab.slice(1, 3).sort()).toEqual(['妈妈、小明', '杭州 西湖'].sort())
    expect(vocab).toEqual(expect.arrayContaining(['2024', '杭州', '西湖', '妈妈', '小明', '北京']))
    expect(segmentNoteQuery('杭州西湖', vocab)).toEqual(['杭州', '西湖'])
  })

  it.each([
    ['', ['杭州 西湖', '北京', '上海外滩']],
    ['杭州西湖', ['杭州 西湖']],
    ['西湖杭州', ['杭州 西湖']],
    ['小明北京', ['北京']],
    ['2024', ['杭州 西湖']],
    ['外滩', ['上海外滩']],
    ['深圳', []],
    ['上海深圳', ['上海外滩']],
    ['.*', []],
    ['(', []],
  ])('query %j', (q, expected) => {
    expect(find(q)).toEqual(expected.slice().sort())
  })
})

describe('stored lists', () => {
  it('round-trips per account, and drops foreign, legacy and non-list values', () => {
    const s = new MemoryStorage()
    saveNotePresets(3, [entry({ location: '杭州' })], 'k3', s)
    expect(loadNotePresets(3, 'k3', s).map((p) => p.note.location)).toEqual(['杭州'])
    expect(loadNotePresets(3, 'other', s)).toEqual([])
    expect(s.getItem(NOTE_PRESETS_KEY_PREFIX + '3')).toBeNull()

    s.setItem(NOTE_PRESETS_KEY_PREFIX + '3', '[1,2]')
    expect(loadNotePresets(3, 'k3', s)).toEqual([])
    expect(s.length).toBe(0)
    s.setItem(NOTE_PRESETS_KEY_PREFIX + '3', JSON.stringify(makeUserEnvelope(3, 'k3', { not: 'a list' })))
    expect(loadNotePresets(3, 'k3', s)).toEqual([])
    expect(s.length).toBe(0)

    expect(saveCustomNotePresets('', [entry({ location: 'x' })], 'k', s)).toHaveLength(1)
    expect(s.length).toBe(0)
    saveCustomNotePresets(3, [{ location: '西湖', createdAt: 5 }], 'k3', s)
    expect(loadCustomNotePresets(3, 'k3', s)[0]).toMatchObject({ source: 'custom', firstUsedAt: 5 })
  })

  it('rank keeps equal entries in place', () => {
    const list = normaliseNotePresets([entry({ date: 'z' }), entry({ date: 'y' })])
    expect(rankNotePresets(list.slice().reverse()).map((p) => p.note.date)).toEqual(['y', 'z'])
  })
})
