// Shared import constants: the main window, the notes workspace and the
// workshop all lead files into the library through these.

export type ImportSourceKey = 'files' | 'folder' | 'library'
export type ImportMenuIcon = 'file' | 'folder' | 'library'

export interface ImportMenuItem {
  readonly key: ImportSourceKey | string
  readonly label: string
  readonly hint?: string
  readonly icon?: ImportMenuIcon | string
  readonly dividerBefore?: boolean
  readonly disabled?: boolean
}

export const IMPORT_SOURCE = Object.freeze({
  FILES: 'files',
  FOLDER: 'folder',
  LIBRARY: 'library',
} as const)

export const IMPORT_MENU_ITEMS: readonly ImportMenuItem[] = Object.freeze([
  Object.freeze({ key: IMPORT_SOURCE.FILES, label: '选择照片文件', hint: '可一次多选', icon: 'file', dividerBefore: false }),
  Object.freeze({ key: IMPORT_SOURCE.FOLDER, label: '选择整个文件夹', hint: '递归导入其中所有图片', icon: 'folder', dividerBefore: false }),
  Object.freeze({ key: IMPORT_SOURCE.LIBRARY, label: '从相册导入', hint: '从已有照片中挑选', icon: 'library', dividerBefore: true }),
])

export const IMPORT_EXTENSIONS: readonly string[] = Object.freeze(['png', 'jpg', 'jpeg', 'webp', 'gif', 'bmp'])

/** A file name ending in one of the extensions above, any case. */
export const IMPORT_EXTENSION_PATTERN = new RegExp(`\\.(${IMPORT_EXTENSIONS.join('|')})$`, 'i')

/** Most image paths one folder scan collects. */
export const MAX_IMPORT_FILES = 2000
/** Deepest folder level below the chosen folder that a scan still reads. */
export const MAX_SCAN_DEPTH = 32
