// The print preview: a full-window overlay built straight into the document
// (outside Vue), one figure per photo. "打印…" asks the host for the system
// print dialog and falls back to the browser's own print; the print style
// sheet leaves only the photos on paper, one per page.
import { printSystem } from '../shell'
import { displayUrlOf, hasImage, type DisplayUrl, type PrintablePhoto } from '../store'
import { PRINT_ROOT_ID, PRINT_STYLE_ID, PRINT_STYLE_SHEET } from './printStyle'

export const PRINT_AUTO_CLOSE_MS = 5 * 60 * 1000
export const PRINT_BODY_CLASS = 'moravel-printing'

export type { PrintablePhoto }

export interface PrintSession {
  root: HTMLElement
  close: () => void
}

export interface PrintDeps {
  displayUrlOf(photo: PrintablePhoto): Promise<DisplayUrl>
  /** Resolves when the host opened its print dialog. */
  printSystem(): Promise<void>
}

const defaultDeps: PrintDeps = {
  displayUrlOf: (photo) => displayUrlOf(photo),
  printSystem,
}

let activePrintSession: PrintSession | null = null

export function activePrint(): PrintSession | null {
  return activePrintSession
}

type PrintFlagWindow = Window & { __moravelPrinting?: boolean }

export function printCaptionName(photo: PrintablePhoto, index: number): string {
  return typeof photo.name === 'string' && photo.name !== '' ? photo.name : `照片 ${index + 1}`
}

export function ensurePrintStyle(doc: Document = document): HTMLStyleElement {
  const existing = doc.getElementById(PRINT_STYLE_ID)
  if (existing instanceof doc.defaultView!.HTMLStyleElement) return existing
  const style = doc.createElement('style')
  style.id = PRINT_STYLE_ID
  style.textContent = PRINT_STYLE_SHEET
  doc.head.appendChild(style)
  return style
}

function el<K extends keyof HTMLElementTagNameMap>(doc: Document, tag: K, className = '', text?: string): HTMLElementTagNameMap[K] {
  const node = doc.createElement(tag)
  if (className) node.className = className
  if (text !== undefined) node.textContent = text
  return node
}

const canPrint = (p: PrintablePhoto) => !!(p && (p.original_path || hasImage(p)))

/**
 * Opens the preview of the photos; false when none of them had anything to
 * show. Originals are read one after another, never all at once.
 */
export async function printPhotos(
  photos: readonly PrintablePhoto[],
  options: { title?: string } = {},
  deps: PrintDeps = defaultDeps,
): Promise<boolean> {
  if (typeof document === 'undefined' || typeof window === 'undefined') return false
  const kept = photos.filter(canPrint)
  if (!kept.length) return false
  const shown: { photo: PrintablePhoto; index: number; url: DisplayUrl }[] = []
  for (const photo of kept) {
    let url: DisplayUrl | null = null
    try {
      url = await deps.displayUrlOf(photo)
    } catch {
      url = null
    }
    if (!url || !url.url) {
      url?.release()
      continue
    }
    shown.push({ photo, index: shown.length, url })
  }
  if (!shown.length) return false

  activePrintSession?.close()
  const doc = document
  const win = window as PrintFlagWindow
  ensurePrintStyle(doc)
  const n = shown.length

  const root = el(doc, 'div')
  root.id = PRINT_ROOT_ID
  root.setAttribute('role', 'dialog')
  root.setAttribute('aria-modal', 'true')
  root.setAttribute('aria-label', '打印预览')
  const toolbar = el(doc, 'div', 'moravel-print-toolbar')
  toolbar.append(
    el(doc, 'div', 'moravel-print-title', options.title || `打印预览 · ${n} 张`),
    el(doc, 'div', 'moravel-print-hint', '一张一页 · 等比缩放 · 下一步在系统对话框里选打印机与纸张'),
  )
  const printBtn = el(doc, 'button', 'moravel-print-btn is-primary', '打印…')
  const closeBtn = el(doc, 'button', 'moravel-print-btn', '关闭 (Esc)')
  printBtn.type = 'button'
  closeBtn.type = 'button'
  toolbar.append(printBtn, closeBtn)
  const scroll = el(doc, 'div', 'moravel-print-scroll')
  for (const { photo, index, url } of shown) {
    const name = printCaptionName(photo, index)
    const figure = el(doc, 'figure', 'moravel-print-page')
    const img = el(doc, 'img', 'moravel-print-img')
    img.src = url.url
    img.alt = name
    img.draggable = false
    const caption = el(doc, 'figcaption', 'moravel-print-caption')
    caption.append(el(doc, 'strong', '', name), el(doc, 'span', '', `${index + 1} / ${n}`))
    figure.append(img, caption)
    scroll.append(figure)
  }
  root.append(toolbar, scroll)

  let closed = false
  let timer: ReturnType<typeof setTimeout> | null = null
  let requesting = false
  const onKey = (e: KeyboardEvent) => {
    if (e.key !== 'Escape') return
    e.preventDefault()
    e.stopPropagation()
    close()
  }
  const onAfterPrint = () => close()
  function close() {
    if (closed) return
    closed = true
    if (timer !== null) clearTimeout(timer)
    win.removeEventListener('keydown', onKey, true)
    win.removeEventListener('afterprint', onAfterPrint)
    if (activePrintSession === session) activePrintSession = null
    root.remove()
    for (const s of shown) s.url.release()
    doc.body.classList.remove(PRINT_BODY_CLASS)
    win.__moravelPrinting = false
  }
  const scheduleClose = () => {
    if (closed) return
    if (timer !== null) clearTimeout(timer)
    timer = setTimeout(close, PRINT_AUTO_CLOSE_MS)
  }
  async function requestPrint() {
    if (requesting || closed) return
    requesting = true
    printBtn.disabled = true
    printBtn.textContent = '正在打开…'
    let viaHost = false
    try {
      await deps.printSystem()
      viaHost = true
    } catch (e) {
      console.warn('[photo-print] 系统打印对话框不可用，改用打印预览', e)
    }
    requesting = false
    printBtn.disabled = false
    printBtn.textContent = '打印…'
    if (!viaHost) {
      try {
        win.print()
      } catch (e) {
        console.error('[photo-print] window.print 调用失败', e)
      }
    }
    scheduleClose()
  }
  closeBtn.addEventListener('click', close)
  printBtn.addEventListener('click', () => void requestPrint())

  doc.body.appendChild(root)
  doc.body.classList.add(PRINT_BODY_CLASS)
  win.__moravelPrinting = true
  win.addEventListener('keydown', onKey, true)
  win.addEventListener('afterprint', onAfterPrint)
  const session: PrintSession = { root, close }
  activePrintSession = session
  return true
}
