import { describe, expect, it, vi } from 'vitest'
import { handleGlobalKeydown, type GlobalKeyContext } from './keys'
import type { KeyLike } from '../ui'
import { createLayerRegistry, ESCAPE_ORDER, type LayerName } from '../frame'

function registryWith(open: LayerName[]) {
  const reg = createLayerRegistry()
  const closed: LayerName[] = []
  const all: LayerName[] = [...ESCAPE_ORDER, 'slideshow']
  for (const name of all) reg.register(name, { isOpen: () => open.includes(name), close: () => closed.push(name) })
  return { reg, closed }
}

describe('Escape closes the topmost open layer', () => {
  it.each<[LayerName[], LayerName | null]>([
    [[], null],
    [['albumOverlay'], 'albumOverlay'],
    [['lightbox', 'albumOverlay'], 'lightbox'],
    [['importBusy', 'exitDialog'], 'importBusy'],
    [['exitDialog', 'authDialog'], 'exitDialog'],
    [['authDialog', 'logoutConfirm', 'filterMenu'], 'authDialog'],
    [['tileMenu', 'addMoveDialog'], 'tileMenu'],
    [['dangerConfirm', 'deleteAlbum'], 'dangerConfirm'],
    [['importSummary', 'importClassify', 'lightbox'], 'importSummary'],
    [['exportFileExists', 'tileMenu'], 'exportFileExists'],
    [['homeImportPicker', 'albumImportPicker'], 'homeImportPicker'],
    [['newAlbum', 'filterMenu'], 'newAlbum'],
    [['slideshow'], null],
  ])('open %j → %s', (open, expected) => {
    const { reg, closed } = registryWith(open)
    expect(reg.closeTopmostLayer()).toBe(expected !== null)
    expect(closed).toEqual(expected ? [expected] : [])
  })

  it('a layer registered later joins the order; unregistering removes it', () => {
    const reg = createLayerRegistry()
    const close = vi.fn()
    const off = reg.register('lightbox', { isOpen: () => true, close })
    expect(reg.closeTopmostLayer()).toBe(true)
    off()
    expect(reg.closeTopmostLayer()).toBe(false)
    expect(close).toHaveBeenCalledTimes(1)
  })

  it.each<[LayerName[], boolean]>([
    [['slideshow'], true],
    [['exitDialog'], true],
    [['authDialog'], true],
    [['importBusy'], false],
    [['exportFileExists'], false],
    [['filterMenu'], false],
    [['lightbox'], false],
    [['albumOverlay'], false],
  ])('anyOverlayOpen with %j is %s', (open, expected) => {
    expect(registryWith(open).reg.anyOverlayOpen()).toBe(expected)
  })
})

function ctx(over: Partial<GlobalKeyContext> = {}) {
  const log: string[] = []
  const base: GlobalKeyContext = {
    printing: () => false,
    activeView: () => 'home',
    workshopBlocksKeys: () => false,
    notesBlocksKeys: () => false,
    closeTopmostLayer: () => (log.push('escape'), true),
    anyOverlayOpen: () => false,
    lightboxOpen: () => false,
    lightboxStep: (d) => log.push(`lightbox ${d}`),
    canSelectAll: () => true,
    selectAll: () => log.push('selectAll'),
    notesStep: (d) => log.push(`editor ${d}`),
  }
  return { c: { ...base, ...over }, log }
}

function key(k: string, extra: Partial<KeyLike> = {}) {
  return { key: k, preventDefault: vi.fn(), ...extra }
}

describe('window keys of the main window', () => {
  const input = Object.assign(new EventTarget(), { tagName: 'INPUT' })
  it.each<[string, Partial<GlobalKeyContext>, ReturnType<typeof key>, string[], boolean]>([
    ['Escape closes a layer', {}, key('Escape'), ['escape'], true],
    ['Escape with nothing open keeps the default', { closeTopmostLayer: () => false }, key('Escape'), [], false],
    ['print preview ignores every key', { printing: () => true }, key('Escape'), [], false],
    ['workshop modal ignores keys', { activeView: () => 'workshop', workshopBlocksKeys: () => true }, key('Escape'), [], false],
    ['editor modal ignores keys', { activeView: () => 'notes', notesBlocksKeys: () => true }, key('ArrowLeft'), [], false],
    ['arrows step the lightbox', { lightboxOpen: () => true }, key('ArrowRight'), ['lightbox 1'], false],
    ['overlay open stops the arrows', { lightboxOpen: () => true, anyOverlayOpen: () => true }, key('ArrowLeft'), [], false],
    ['Ctrl+A selects all in an album', {}, key('a', { ctrlKey: true }), ['selectAll'], true],
    ['Cmd+A with a capital A', {}, key('A', { metaKey: true }), ['selectAll'], true],
    ['Ctrl+Shift+A does nothing', {}, key('a', { ctrlKey: true, shiftKey: true }), [], false],
    ['Ctrl+A on the dashboard without results', { canSelectAll: () => false }, key('a', { ctrlKey: true }), [], false],
    ['Ctrl+A in a text field keeps its meaning', {}, key('a', { ctrlKey: true, target: input }), [], false],
    ['Ctrl+A outside home', { activeView: () => 'about' }, key('a', { ctrlKey: true }), [], false],
    ['arrows step the notes workspace', { activeView: () => 'notes' }, key('ArrowLeft'), ['editor -1'], false],
    ['arrows in a notes field stay there', { activeView: () => 'notes' }, key('ArrowLeft', { target: input }), [], false],
  ])('%s', (_label, over, event, expectedLog, prevented) => {
    const { c, log } = ctx(over)
    handleGlobalKeydown(event, c)
    expect(log).toEqual(expectedLog)
    expect(event.preventDefault).toHaveBeenCalledTimes(prevented ? 1 : 0)
  })
})
