// Text boxes over the stage: adding, editing in place, dragging, the quick
// panel and removal. Layout comes from the same layoutText as the output.
import { computed, nextTick, reactive } from 'vue'
import { textFieldValue } from './edits'
import { isBlankText, textsOf, TEXT_DEFAULTS, createIdMaker, type WorkshopText } from './model'
import { layoutText, quickPanelPosition, shortTextSummary, textEditorKey, type MeasureText, type TextLayout } from './textLayout'
import type { Workshop } from './useWorkshop'
import type { WorkshopStage } from './useWorkshopStage'

interface TextBoxView {
  text: WorkshopText
  layout: TextLayout
  editing: boolean
  style: Record<string, string>
}

const px = (v: number) => `${Math.round(v * 10) / 10}px`

export function useWorkshopTexts(
  ws: Workshop,
  stage: WorkshopStage,
  opts: {
    measure: MeasureText
    confirm: (o: { tone: string; title: string; message: string; detail?: string; confirmText: string; cancelText: string }) => Promise<boolean>
  },
) {
  const newTextId = createIdMaker('text')
  const state = reactive({
    selectedId: '',
    hoverId: '',
    panelId: '',
    editingId: '',
    typed: '',
    justAdded: false,
  })
  let hideTimer: ReturnType<typeof setTimeout> | null = null
  let drag: { id: string; pointerId: number; x0: number; y0: number; cx: number; cy: number; moved: boolean } | null = null

  const target = () => ws.editTarget.value
  const texts = computed(() => textsOf(target()))

  const boxes = computed<TextBoxView[]>(() => {
    const W = stage.size.width
    const H = stage.size.height
    if (!ws.isImmersive.value || !target() || stage.comparing.value || W <= 0 || H <= 0) return []
    const out: TextBoxView[] = []
    for (const text of texts.value) {
      const editing = text.id === state.editingId
      const shown = editing ? { ...text, text: state.typed || '输入文字' } : text
      if (!editing && isBlankText(text)) continue
      const layout = layoutText(shown, W, H, opts.measure)
      if (!layout) continue
      out.push({
        text,
        layout,
        editing,
        style: {
          left: px(layout.left),
          top: px(layout.top),
          width: px(Math.max(28, layout.textWidth)),
          height: px(Math.max(layout.lineHeight, layout.blockHeight)),
        },
      })
    }
    return out
  })

  const panelBox = computed(() => boxes.value.find((b) => b.text.id === state.panelId) ?? null)
  const panelStyle = computed(() => {
    const b = panelBox.value
    if (!b) return null
    const p = quickPanelPosition(b.layout, stage.size)
    return { left: `${p.left}px`, top: `${p.top}px` }
  })

  function addTextBox() {
    if (ws.busy.value || !ws.isImmersive.value || !ws.list.activeItem.value) return
    commitTextEdit()
    const id = newTextId()
    ws.edits.mutateSettings({
      label: '添加文字',
      key: 'text.add',
      coalesce: 0,
      mutate: (s) => s.texts.push({ ...TEXT_DEFAULTS, id, text: '', position: 'mc', x: 0.5, y: 0.5 }),
    })
    Object.assign(state, { selectedId: id, editingId: id, typed: '', justAdded: true, panelId: id })
    void nextTick(() => {
      focusEditor()
      stage.redrawStage()
    })
  }

  let editorEl: HTMLTextAreaElement | null = null
  function setEditor(el: unknown) {
    editorEl = (el as HTMLTextAreaElement) ?? null
  }
  function focusEditor() {
    if (!editorEl) return
    editorEl.focus()
    const end = editorEl.value.length
    editorEl.setSelectionRange(end, end)
  }

  function beginTextEdit(id: string) {
    if (state.editingId && state.editingId !== id) commitTextEdit()
    const text = texts.value.find((t) => t.id === id)
    if (!text) return
    Object.assign(state, { selectedId: id, editingId: id, typed: text.text, justAdded: false })
    void nextTick(() => {
      focusEditor()
      stage.redrawStage()
    })
  }

  function closeEditor() {
    state.editingId = ''
    state.typed = ''
    state.justAdded = false
  }

  function commitTextEdit() {
    const id = state.editingId
    if (!id) return
    const typed = state.typed
    closeEditor()
    if (texts.value.some((t) => t.id === id)) {
      if (typed.trim() === '') removeTextBox(id)
      else ws.edits.updateText(id, { text: typed }, { label: '文字内容', key: 'text.content', coalesce: 0 })
    }
    stage.redrawStage()
  }

  function cancelTextEdit() {
    const id = state.editingId
    const added = state.justAdded
    closeEditor()
    if (added && id) removeTextBox(id, { silentUndo: true })
    stage.redrawStage()
  }

  function removeTextBox(id: string, o: { silentUndo?: boolean } = {}) {
    if (o.silentUndo) {
      // A box that was just added and then cancelled leaves nothing behind: drop the "添加文字" entry with it.
      if (ws.undo.labels().at(-1) === '添加文字') ws.undo.popUndo()
      ws.undo.runWithoutUndo(() => ws.edits.removeText(id))
    } else if (!ws.edits.removeText(id)) return
    if (state.editingId === id) closeEditor()
    if (state.panelId === id) state.panelId = ''
    state.selectedId = ''
    followTarget()
  }

  async function confirmRemoveTextBox(id: string) {
    const text = texts.value.find((t) => t.id === id)
    if (!text) return
    const ok = await opts.confirm({
      tone: 'warning',
      title: '删除这段文字？',
      message: `「${shortTextSummary(text.text)}」会从画面上拿掉。`,
      detail: '删错了可以按 Ctrl + Z 撤回。',
      confirmText: '删除',
      cancelText: '留着',
    })
    if (ok) removeTextBox(id)
  }

  function followTarget() {
    const list = texts.value
    if (list.some((t) => t.id === state.selectedId)) return
    state.selectedId = (list.find((t) => !isBlankText(t)) ?? list[0])?.id ?? ''
  }

  // ── editor keys ──
  function onEditorKeydown(e: KeyboardEvent) {
    const action = textEditorKey(e)
    if (!action) return
    e.preventDefault()
    if (action === 'cancel') {
      e.stopPropagation()
      cancelTextEdit()
    } else commitTextEdit()
  }

  // ── dragging ──
  function onBoxPointerDown(e: PointerEvent, box: TextBoxView) {
    if (e.button !== 0 || ws.busy.value || box.editing) return
    e.preventDefault()
    e.stopPropagation()
    state.selectedId = box.text.id
    try {
      ;(e.currentTarget as Element).setPointerCapture(e.pointerId)
    } catch {
      // best effort
    }
    drag = {
      id: box.text.id,
      pointerId: e.pointerId,
      x0: e.clientX,
      y0: e.clientY,
      cx: box.layout.cx / stage.size.width,
      cy: box.layout.cy / stage.size.height,
      moved: false,
    }
  }

  function onBoxPointerMove(e: PointerEvent) {
    if (!drag || e.pointerId !== drag.pointerId) return
    const dx = e.clientX - drag.x0
    const dy = e.clientY - drag.y0
    if (!drag.moved && Math.abs(dx) + Math.abs(dy) < 3) return
    drag.moved = true
    ws.edits.updateText(
      drag.id,
      {
        position: 'custom',
        x: textFieldValue.dragCoord(drag.cx + dx / stage.size.width),
        y: textFieldValue.dragCoord(drag.cy + dy / stage.size.height),
      },
      { label: '拖动文字', key: 'text.drag', coalesce: 900 },
    )
  }

  function onBoxPointerUp(e: PointerEvent) {
    if (!drag || e.pointerId !== drag.pointerId) return
    const { id, moved } = drag
    drag = null
    if (!moved) beginTextEdit(id)
  }

  // ── hover and quick panel ──
  function showPanel(id: string) {
    if (hideTimer) clearTimeout(hideTimer)
    hideTimer = null
    state.hoverId = id
    state.panelId = id
  }
  function scheduleHide() {
    if (hideTimer) clearTimeout(hideTimer)
    hideTimer = setTimeout(() => {
      hideTimer = null
      state.hoverId = ''
      state.panelId = ''
    }, 160)
  }

  const setColor = (id: string, color: string) => ws.edits.updateText(id, { color }, { label: '文字颜色', key: 'text.color' })
  const setSize = (id: string, v: unknown) =>
    ws.edits.updateText(id, { size: textFieldValue.size(Number(v)) }, { label: '文字字号', key: 'text.size' })
  const setOpacity = (id: string, v: unknown) =>
    ws.edits.updateText(id, { opacity: textFieldValue.opacity(Number(v)) }, { label: '文字不透明度', key: 'text.opacity' })

  function reset() {
    closeEditor()
    Object.assign(state, { selectedId: '', hoverId: '', panelId: '' })
    drag = null
  }

  /** Leaving the tool or the view: typed text is kept in the immersive view, dropped elsewhere. */
  function onLeave() {
    if (!state.editingId) return
    if (ws.isImmersive.value) commitTextEdit()
    else closeEditor()
  }

  ws.hooks.leaveHooks.unshift(onLeave)
  ws.hooks.selectHooks.push(() => {
    reset()
    followTarget()
  })
  stage.resetListeners.push(reset)

  return {
    state,
    texts,
    boxes,
    panelStyle,
    panelBox,
    addTextBox,
    beginTextEdit,
    commitTextEdit,
    cancelTextEdit,
    removeTextBox,
    confirmRemoveTextBox,
    onEditorKeydown,
    onBoxPointerDown,
    onBoxPointerMove,
    onBoxPointerUp,
    showPanel,
    scheduleHide,
    setColor,
    setSize,
    setOpacity,
    setEditor,
    followTarget,
  }
}

export type WorkshopTexts = ReturnType<typeof useWorkshopTexts>
