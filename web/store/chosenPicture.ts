// One picture the user chooses in the host's file dialog (an avatar, an album
// cover): what it is called, its type by extension and its size come first,
// so that a wrong or too large file is refused before its bytes are read.
// The dialog grants the chosen file; its bytes are read through that grant,
// and its thumbnail is made by the host from the file, as for an import.
import * as shell from '../shell'
import { IMAGE_MIME_BY_EXT, imageMimeOfName } from './originalPath'
import { THUMB_MIME } from './thumbnails'

export interface ChosenPicture {
  /** The file's name, without its folder. */
  name: string
  /** Its image type by extension, "" for any other file. */
  type: string
  /** Bytes. */
  size: number
  /** The whole file, with that name and type. */
  read(): Promise<File>
  /** The host's JPEG thumbnail of the file, at most `maxEdge` px on its longest edge. */
  thumbnail(maxEdge: number): Promise<Blob>
}

export interface PictureChooserDeps {
  openFiles(opts: { title?: string; filters?: { name: string; extensions: string[] }[]; multiple?: boolean }): Promise<string[] | null>
  stat(path: string): Promise<{ size: number }>
  readBytes(path: string): Promise<Uint8Array>
  /** The JPEG bytes of the host's thumbnail of the file. */
  thumbnailFile(path: string, maxEdge: number): Promise<Uint8Array>
}

// Looked up at the call: the host module is reached only when a picture is chosen.
const shellDeps: PictureChooserDeps = {
  openFiles: (opts) => shell.openFiles(opts),
  stat: (path) => shell.stat(path),
  readBytes: (path) => shell.readBytes(path),
  thumbnailFile: async (path, maxEdge) => (await shell.thumbnailFile(path, undefined, maxEdge)).thumb,
}

/** Every image extension the program reads, for a picture chooser's filter. */
export const PICTURE_EXTENSIONS: readonly string[] = Object.freeze(Object.keys(IMAGE_MIME_BY_EXT))

/** The extensions of a list of image types ("image/png,image/jpeg"), for a chooser's filter. */
export function extensionsOfTypes(types: string): string[] {
  const wanted = new Set(types.split(',').map((t) => t.trim().toLowerCase()))
  return PICTURE_EXTENSIONS.filter((ext) => wanted.has(IMAGE_MIME_BY_EXT[ext]))
}

/**
 * Opens the host's file dialog for one picture; null when the user closes it
 * without a choice. Rejects when the dialog or the file cannot be reached.
 */
export async function choosePicture(
  opts: { title: string; extensions: readonly string[] },
  deps: PictureChooserDeps = shellDeps,
): Promise<ChosenPicture | null> {
  const picked = await deps.openFiles({
    title: opts.title,
    multiple: false,
    filters: [{ name: '图片', extensions: [...opts.extensions] }],
  })
  const path = picked?.find((p) => typeof p === 'string' && p !== '')
  if (!path) return null
  const name = path.slice(path.lastIndexOf('/') + 1)
  const type = imageMimeOfName(name)
  const { size } = await deps.stat(path)
  return {
    name,
    type,
    size,
    read: async () => new File([(await deps.readBytes(path)) as Uint8Array<ArrayBuffer>], name, { type }),
    thumbnail: async (maxEdge) => new Blob([(await deps.thumbnailFile(path, maxEdge)) as Uint8Array<ArrayBuffer>], { type: THUMB_MIME }),
  }
}
