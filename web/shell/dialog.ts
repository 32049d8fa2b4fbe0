// Native dialogs, modal to the window. What the user picks becomes
// accessible to the file functions; closing a dialog or Escape is a cancel.
import { call } from './host'

export interface FileFilter {
  name: string
  /** Without the dot; matched in any letter case. */
  extensions: string[]
}

export async function openFiles(opts: {
  title?: string
  filters?: FileFilter[]
  multiple?: boolean
}): Promise<string[] | null> {
  const picked = await call<string | string[] | null>('plugin:dialog|open', {
    title: opts.title,
    filters: opts.filters ?? [],
    multiple: opts.multiple === true,
  })
  if (picked == null) return null
  return Array.isArray(picked) ? picked : [picked]
}

/**
 * The chosen folder, granted with everything below it. `write`: the folder is
 * a target to write into (export), not a source to read from. `library`: the
 * user chooses where the library goes (set-up screen, move); only a folder
 * picked so may become the library in place of the one the host keeps.
 */
export function openFolder(opts: {
  title?: string
  defaultPath?: string
  write?: boolean
  library?: boolean
}): Promise<string | null> {
  return call<string | null>('plugin:dialog|open', {
    title: opts.title,
    defaultPath: opts.defaultPath,
    directory: true,
    recursive: true,
    ...(opts.write ? { write: true } : {}),
    ...(opts.library ? { library: true } : {}),
  })
}

/** The chosen file name; the dialog asks before replacing an existing file. */
export function saveFile(opts: {
  title?: string
  defaultPath?: string
  filters?: FileFilter[]
}): Promise<string | null> {
  return call<string | null>('plugin:dialog|save', {
    title: opts.title,
    defaultPath: opts.defaultPath,
    filters: opts.filters ?? [],
  })
}

export interface QuestionButtons {
  yes: string
  no: string
  cancel: string
}

/**
 * A question with three buttons; resolves with the chosen button's label.
 * Closing the dialog or Escape gives the cancel label.
 */
export async function askQuestion(
  text: string,
  opts: { title?: string; kind?: 'info' | 'warning' | 'error'; buttons: QuestionButtons },
): Promise<string> {
  const answer = await call<string>('plugin:dialog|message', {
    message: text,
    title: opts.title,
    kind: opts.kind ?? 'info',
    buttons: opts.buttons,
  })
  return typeof answer === 'string' ? answer : opts.buttons.cancel
}
