// The workshop's frame: the busy flag and progress, the grid and the immersive
// view, the drawer and its tools, keys, paste and the life cycle. The list of
// items, their intake, the edits and the previews are their own parts, wired
// together here; the stage, the text boxes and the scene plug in through
// `hooks` and `ext`.
import { computed, nextTick, onActivated, onBeforeUnmount, onDeactivated, onMounted, reactive, ref, shallowRef, watch } from 'vue'
import { isPrinting } from '../frame'
import type { PhotoRecord } from '../store'
import { createWorkshopEdits } from './edits'
import { useHostCopyHolds } from './hostCopyHolds'
import { immersiveScope, workshopKeyAction, DRAWER_ANIMATION_MS, drawerWidthFor } from './frameLogic'
import { WORKSHOP_TOOLS, IDLE_PROGRESS, type WorkshopItem, type WorkshopProgress, type WorkshopToolValue } from './model'
import type { Drawable, EncodeFn } from './render'
import { useWorkshopIntake } from './useWorkshopIntake'
import { releaseItemUrls, useWorkshopItems } from './useWorkshopItems'
import { estimateKeyOf, useWorkshopPreviews } from './useWorkshopPreviews'
import { workshopUndo } from './undo'

/** What the later parts of the workshop (export, collage, library save, scene) plug in. */
export interface WorkshopExtensions {
  scene?: {
    restore(): Promise<void>
    schedule(): void
    flush(): void
    clear(): void
    cancel(): void
    restoring(): Promise<void> | null
  }
  /** The collage tool, once it is plugged in; without it the tool is not offered. */
  collage?: unknown
  /** Reads the clipboard image through the host (PNG bytes), or null. */
  readClipboardImage?: () => Promise<Uint8Array | null>
}

interface WorkshopProps {
  userId: number | null
  albums: ReadonlyArray<{ id: number; name?: string }>
  libraryPhotos: ReadonlyArray<PhotoRecord>
  seedPhotos: ReadonlyArray<PhotoRecord>
  seedView: string
  seedFocusId: number | null
}

interface WorkshopEmits {
  toast(text: string): void
  requestLogin(): void
  requestLibraryRefresh(): void
  /** "保存编辑" flashes as saved (the button and Ctrl+S alike). */
  flashSave?(): void
}

export function useWorkshop(props: WorkshopProps, emit: WorkshopEmits, options: { encode: EncodeFn; ext?: WorkshopExtensions }) {
  const ext = options.ext ?? {}
  const toast = (text: string) => emit.toast(text)

  // ── state ──
  const view = ref<'grid' | 'immersive'>('grid')
  const busy = ref(false)
  const progress = reactive<WorkshopProgress>({ ...IDLE_PROGRESS })
  const drawerOpen = ref(false)
  const drawerAnimating = ref(false)
  const gridFixedWidth = ref<number | null>(null)
  const panels = reactive({ edit: true, output: false })
  const tool = ref<WorkshopToolValue | null>(null)
  const batchCrop = ref(false)
  const windowWidth = ref(typeof window !== 'undefined' ? window.innerWidth : 1280)
  let gridScroll = 0

  const isImmersive = computed(() => view.value === 'immersive')
  const collageActive = computed(() => tool.value === 'collage')

  function setBusy(on: boolean, p?: Partial<WorkshopProgress>) {
    busy.value = on
    Object.assign(progress, on ? { ...IDLE_PROGRESS, ...p } : IDLE_PROGRESS)
  }
  function resetProgressUnlessBusy() {
    if (!busy.value) Object.assign(progress, IDLE_PROGRESS)
  }

  // ── hooks the stage, the text boxes and the dialogs hang on ──
  const hooks = {
    redrawHooks: [] as Array<() => void>,
    refitHooks: [] as Array<() => void>,
    stageResetHooks: [] as Array<() => void>,
    leaveHooks: [] as Array<() => void>,
    selectHooks: [] as Array<(prev: WorkshopItem | null, next: WorkshopItem) => void>,
    resetCropHooks: [] as Array<() => void>,
    dialogOpenHooks: [] as Array<() => boolean>,
    escapeHooks: [] as Array<() => boolean>,
    closeDialogHooks: [] as Array<() => void>,
  }
  const run = (list: Array<() => void>) => list.forEach((f) => f())
  const refit = () => run(hooks.refitHooks)
  const runStageReset = () => run(hooks.stageResetHooks)

  // ── the list, undo, previews, edits ──
  const list = useWorkshopItems({ albums: () => props.albums, busy: () => busy.value, isGrid: () => view.value === 'grid' })
  useHostCopyHolds(() => list.items.value, () => busy.value)
  const undo = workshopUndo({ nextTick: (fn) => void nextTick(fn) })
  const stageImage = shallowRef<{ id: string; img: Drawable } | null>(null)
  const previews = useWorkshopPreviews({ encode: options.encode, stageImage: () => stageImage.value })
  const edits = createWorkshopEdits({
    items: () => list.items.value,
    activeItem: () => list.activeItem.value,
    isImmersive: () => isImmersive.value,
    workingSet: () => list.workingSet.value,
    batchCrop: () => batchCrop.value,
    collageActive: () => collageActive.value,
    busy: () => busy.value,
    drawerOpen: () => drawerOpen.value,
    undo,
    toast,
    refreshPreviews: previews.refreshPreviews,
    rebuildPreviews: (items) => void previews.rebuildPreviews(items),
    redrawStage: () => run(hooks.redrawHooks),
    flashSave: () => emit.flashSave?.(),
  })

  const editTarget = computed(() => edits.editTarget())
  watch(
    () => (panels.output && !busy.value && !collageActive.value ? estimateKeyOf(editTarget.value) : ''),
    (key) => previews.updateEstimate(key, editTarget.value),
  )

  function showDrawer() {
    drawerOpen.value = true
    panels.edit = true
  }

  // ── intake ──
  const intake = useWorkshopIntake({
    list,
    libraryPhotos: () => props.libraryPhotos,
    loggedIn: () => props.userId != null,
    busy: () => busy.value,
    busyGuard: edits.busyGuard,
    setBusy,
    progress,
    toast,
    requestLogin: emit.requestLogin,
    requestLibraryRefresh: emit.requestLibraryRefresh,
    added: () => {
      showDrawer()
      void nextTick(refit)
      ext.scene?.schedule()
    },
    openImmersive: (id, ids) => openImmersive(id, null, ids),
    showDrawer,
    restoring: () => ext.scene?.restoring() ?? null,
    readClipboardImage: ext.readClipboardImage,
  })
  const seed = () => ({ photos: props.seedPhotos, view: props.seedView, focusId: props.seedFocusId })

  // ── taking items out ──
  function removeItems(ids: readonly string[]): number {
    if (busy.value) return 0
    const { count, wasActive } = list.remove(ids)
    if (count === 0) return 0
    if (list.items.value.length === 0) {
      undo.clearUndo()
      ext.scene?.clear()
      intake.forgetHandover()
      resetProgressUnlessBusy()
      if (isImmersive.value) exitImmersive()
    } else if (wasActive) {
      runStageReset()
      void nextTick(refit)
    }
    ext.scene?.schedule()
    return count
  }

  function removeSelectedFromMenu(): void {
    const n = removeItems(list.menuTargets())
    if (n > 0) toast(n === 1 ? '已移出 1 张' : `已移出 ${n} 张`)
  }

  function clearItems(): void {
    if (busy.value) return
    list.clear()
    intake.forgetHandover()
    ext.scene?.clear()
    undo.clearUndo()
    resetProgressUnlessBusy()
    previews.dropSourceCache()
    runStageReset()
  }

  // ── immersive view ──
  function openImmersive(id?: string | null, withTool?: string | null, ids?: string[] | null): void {
    if (busy.value) return
    const items = list.items.value
    const item = items.find((i) => i.id === id) ?? list.activeItem.value ?? items[0]
    if (!item) return
    gridScroll = list.scrollerEl.value?.scrollTop ?? 0
    list.scopeIds.value = immersiveScope(items, item.id, ids)
    batchCrop.value = false
    list.closeTileMenu()
    view.value = 'immersive'
    panels.edit = true
    drawerOpen.value = true
    void nextTick(() => {
      selectItem(item.id)
      tool.value = WORKSHOP_TOOLS.find((t) => t.value === withTool)?.value ?? null
      refit()
    })
  }

  function exitImmersive(): void {
    run(hooks.leaveHooks)
    view.value = 'grid'
    tool.value = null
    list.scopeIds.value = []
    batchCrop.value = false
    runStageReset()
    void nextTick(() => {
      if (list.scrollerEl.value) list.scrollerEl.value.scrollTop = gridScroll
    })
  }

  function selectItem(id: string): void {
    const next = list.items.value.find((i) => i.id === id)
    if (!next) return
    if (id === list.activeId.value) return refit()
    const prev = list.activeItem.value
    run(hooks.leaveHooks)
    if (prev && prev.stashed && !prev.stashHinted) {
      prev.stashHinted = true
      if (!edits.batchOn()) toast(`「${prev.name}」的修改已暂存，尚未导出`)
    }
    list.activeId.value = id
    if (tool.value === 'collage') tool.value = null
    undo.clearUndo()
    hooks.selectHooks.forEach((f) => f(prev, next))
  }

  function stepWorkshopItem(delta: -1 | 1): void {
    if (busy.value) return
    const set = list.workingSet.value
    const at = set.findIndex((i) => i.id === list.activeId.value)
    if (at < 0) return
    const target = set[at + delta]
    if (target) selectItem(target.id)
  }

  function setActiveTool(value: WorkshopToolValue, toggle = true): void {
    if (busy.value) return
    if (value === 'collage' && tool.value !== 'collage' && list.workingSet.value.length < 2) {
      toast('拼图至少需要 2 张：回到网格勾选 2–4 张，再进入拼图')
      return
    }
    run(hooks.leaveHooks)
    tool.value = toggle && tool.value === value ? null : value
  }

  function chooseTool(value: WorkshopToolValue): void {
    if (list.items.value.length === 0) return toast('先导入一张图片再开始编辑')
    const selected = list.selectedItems.value
    if (selected.length === 0) return toast('请至少选择一张照片')
    if (value === 'collage' && selected.length < 2) return toast('拼图至少需要选择 2 张照片')
    const start = list.activeItem.value?.selected ? list.activeItem.value : selected[0]
    openImmersive(start.id, value)
  }

  function setBatchCrop(on: boolean): void {
    batchCrop.value = on && edits.batchOffered()
  }

  // ── drawer ──
  let drawerTimer: ReturnType<typeof setTimeout> | null = null
  function toggleDrawer(): void {
    if (busy.value) return
    const opening = !drawerOpen.value
    const grid = list.gridEl.value
    if (grid) {
      const gutter = 16
      const w = drawerWidthFor(window.innerWidth) + gutter
      gridFixedWidth.value = grid.clientWidth + (opening ? -w : w)
    }
    drawerAnimating.value = true
    drawerOpen.value = opening
    if (drawerTimer) clearTimeout(drawerTimer)
    drawerTimer = setTimeout(() => {
      drawerTimer = null
      drawerAnimating.value = false
      gridFixedWidth.value = null
      if (isImmersive.value) refit()
    }, DRAWER_ANIMATION_MS)
  }

  // ── keys ──
  const dialogOpen = () => intake.pickerOpen.value || hooks.dialogOpenHooks.some((f) => f())

  function onWorkshopKeydown(e: KeyboardEvent): void {
    const action = workshopKeyAction(e, {
      printing: isPrinting(),
      layerOpen: list.tileMenu.open || dialogOpen(),
      dialogOpen: dialogOpen(),
      immersive: isImmersive.value,
      cropTool: tool.value === 'crop',
      hasItems: list.items.value.length > 0,
    })
    if (!action || (action.kind === 'tool' && action.tool === 'collage' && !ext.collage)) return
    switch (action.kind) {
      case 'escape-layer':
        if (hooks.escapeHooks.some((f) => f())) break
        if (list.tileMenu.open) list.closeTileMenu()
        // the picker handles Escape itself
        else if (intake.pickerOpen.value) return
        break
      case 'undo':
        edits.undoLast()
        break
      case 'redo':
        edits.redoLast()
        break
      case 'exit-immersive':
        exitImmersive()
        break
      case 'tool':
        setActiveTool(action.tool, false)
        break
      case 'reset-crop':
        run(hooks.resetCropHooks)
        break
      case 'step':
        stepWorkshopItem(action.delta)
        break
      case 'stash':
        edits.stashEdits()
        break
      case 'select-all':
        list.selectAll()
        break
    }
    e.preventDefault()
    e.stopPropagation()
  }

  // ── account boundary and life cycle ──
  function resetForAccountBoundary(): void {
    ext.scene?.cancel()
    list.clear()
    list.closeTileMenu()
    view.value = 'grid'
    drawerOpen.value = false
    panels.edit = false
    panels.output = false
    batchCrop.value = false
    gridScroll = 0
    setBusy(false)
    intake.forgetHandover()
    undo.clearUndo()
    tool.value = null
    previews.dropSourceCache()
    runStageReset()
    intake.pickerOpen.value = false
    run(hooks.closeDialogHooks)
  }

  function onWindowResize() {
    windowWidth.value = window.innerWidth
    list.closeTileMenu()
  }
  const onPaste = (e: Event) => void intake.onWorkshopPaste(e as ClipboardEvent)
  const closeTileMenu = () => list.closeTileMenu()

  function bindListeners() {
    window.addEventListener('keydown', onWorkshopKeydown, true)
    document.addEventListener('paste', onPaste, true)
    window.addEventListener('scroll', closeTileMenu, true)
    window.addEventListener('resize', onWindowResize)
    window.addEventListener('blur', closeTileMenu)
    list.selection.bind()
  }
  function unbindListeners() {
    window.removeEventListener('keydown', onWorkshopKeydown, true)
    document.removeEventListener('paste', onPaste, true)
    window.removeEventListener('scroll', closeTileMenu, true)
    window.removeEventListener('resize', onWindowResize)
    window.removeEventListener('blur', closeTileMenu)
    list.selection.unbind()
    list.selection.cancelMarquee()
  }

  onMounted(() => {
    try {
      localStorage.removeItem('moravel-photo-workshop-output-v1')
    } catch {
      // storage unavailable: there is nothing old to remove either
    }
    bindListeners()
    void ext.scene?.restore()
    void intake.seedHandover(seed())
  })
  onActivated(() => {
    bindListeners()
    // a grid put back into the page starts at the top: it returns to where it was
    if (!isImmersive.value && list.scrollerEl.value) list.scrollerEl.value.scrollTop = gridScroll
    if (isImmersive.value) void nextTick(refit)
  })
  onDeactivated(() => {
    unbindListeners()
    run(hooks.leaveHooks)
    ext.scene?.flush()
    intake.forgetHandover()
    resetProgressUnlessBusy()
    const stashed = list.items.value.filter((i) => i.stashed).length
    if (stashed > 0) toast(`已暂存 ${stashed} 张修改，尚未导出：回来点「导出图片」才会写入相册或本机`)
  })
  onBeforeUnmount(() => {
    unbindListeners()
    ext.scene?.cancel()
    previews.dispose()
    intake.forgetHandover()
    resetProgressUnlessBusy()
    undo.clearUndo()
    for (const item of list.items.value) releaseItemUrls(item)
    if (drawerTimer) clearTimeout(drawerTimer)
  })

  watch(
    () => props.seedPhotos,
    () => void intake.seedHandover(seed()),
  )

  return {
    list,
    intake,
    edits,
    undo,
    previews,
    busy,
    progress,
    setBusy,
    view,
    isImmersive,
    drawerOpen,
    drawerAnimating,
    gridFixedWidth,
    panels,
    tool,
    batchCrop,
    windowWidth,
    editTarget,
    stageImage,
    gridScroll: () => gridScroll,
    setGridScroll: (top: number) => void (gridScroll = top),
    /** The grid was scrolled: its offset is remembered (a hidden grid has none to give). */
    rememberGridScroll() {
      const el = list.scrollerEl.value
      if (view.value === 'grid' && el?.isConnected) gridScroll = el.scrollTop
    },
    openImmersive,
    exitImmersive,
    selectItem,
    stepWorkshopItem,
    setActiveTool,
    chooseTool,
    setBatchCrop,
    toggleDrawer,
    removeItems,
    removeSelectedFromMenu,
    clearItems,
    resetForAccountBoundary,
    hooks,
  }
}

export type Workshop = ReturnType<typeof useWorkshop>
