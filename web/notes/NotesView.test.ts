// @vitest-environment happy-dom
import { mount } from '@vue/test-utils'
import { nextTick } from 'vue'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { createKeptViews, KEPT_VIEWS } from '../frame'
import NotesView from './NotesView.vue'
import { useNotesFeature, type NotesFeatureDeps } from './useNotesFeature'

afterEach(() => {
  document.body.innerHTML = ''
})

function setup() {
  const deps: NotesFeatureDeps = {
    currentUserId: () => null,
    currentAccountKey: () => '',
    requireLogin: () => false,
    toast: vi.fn(),
    albums: () => [],
    librarySnapshot: () => [],
    refreshLibrary: vi.fn(),
    refreshAlbumsAndLibrary: vi.fn(),
    reloadOpenAlbum: vi.fn(),
    showNotesView: vi.fn(),
    clearLibrarySelection: vi.fn(),
    openLogin: vi.fn(),
    importing: () => false,
    actions: () => ({}),
  }
  const notes = useNotesFeature(deps)
  const views = createKeptViews()
  const w = mount(NotesView, {
    props: { notes, importMenuOpen: false },
    slots: { import: '<button class="import-slot">导入照片</button>' },
    global: { provide: { [KEPT_VIEWS]: views } },
    attachTo: document.body,
  })
  return { deps, notes, views, w }
}

describe('the notes view', () => {
  it('places the workspace with its import slot, registered with the feature and the frame while mounted', async () => {
    const t = setup()
    await nextTick()
    expect(t.w.find('.pe-header .import-slot').exists()).toBe(true)
    expect(t.notes.workspace.current()).not.toBeNull()
    expect(t.views.get('notes')).not.toBeNull()
    expect(t.views.hasOpenModal('notes')).toBe(false)
    expect(t.views.isImmersive('notes')).toBe(false)
    await t.w.setProps({ importMenuOpen: true })
    expect(t.views.hasOpenModal('notes')).toBe(true)
    t.w.unmount()
    expect(t.notes.workspace.current()).toBeNull()
    expect(t.views.get('notes')).toBeNull()
  })

  it("the import menu's library entry reaches the workspace, whose events reach the feature", async () => {
    const t = setup()
    await nextTick()
    t.notes.openLibraryPicker()
    expect(t.deps.openLogin).toHaveBeenCalledOnce()
    expect(t.deps.toast).toHaveBeenCalledWith('为了管理您的专属照片/图像，请先登录您的账号，再从相册导入。')
    t.w.unmount()
  })
})
