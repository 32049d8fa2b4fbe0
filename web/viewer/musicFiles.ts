// The slideshow's music as bytes: the chosen local file copied into the
// program's data folder, and object URLs to play from (media cannot load
// from the page's own scheme, so every track plays from a blob: URL).
import * as shell from '../shell'
import { fail, failureOf, ok, type Result } from '../shell'
import {
  audioMimeOf,
  extOfPath,
  LOCAL_MUSIC_EXTENSIONS,
  localMusicFileName,
  THEATER_MUSIC_DIR,
} from './music'

export interface MusicFs {
  exists(path: string): Promise<boolean>
  mkdir(path: string, opts: { recursive: boolean }): Promise<void>
  remove(path: string): Promise<void>
  copyFile(from: string, to: string): Promise<void>
  rename(from: string, to: string): Promise<void>
  readBytes(path: string): Promise<Uint8Array>
  writeBytes(path: string, data: Uint8Array): Promise<void>
}

export const shellMusicFs: MusicFs = {
  exists: shell.exists,
  mkdir: shell.mkdir,
  remove: (p) => shell.remove(p),
  copyFile: shell.copyFile,
  rename: shell.rename,
  readBytes: shell.readBytes,
  writeBytes: shell.writeBytes,
}

/** `$APPLOCALDATA/theater`. */
export async function theaterMusicDir(): Promise<string> {
  return shell.join(await shell.appLocalDataDir(), THEATER_MUSIC_DIR)
}

export const COPY_MUSIC_FAILED_TEXT = '复制本地音乐失败'
export const READ_MUSIC_FAILED_TEXT = '读取本地音乐失败'

async function removeIfPresent(fs: MusicFs, path: string): Promise<void> {
  if (await fs.exists(path)) await fs.remove(path)
}

/**
 * Copies the source to `<dir>/bgm.<ext>` and answers that path. The bytes go
 * to a ".partial" file first and replace the earlier music only once
 * complete, so a failed copy keeps what played before.
 */
export async function copyLocalMusic(source: string, dir: string, fs: MusicFs = shellMusicFs): Promise<Result<string>> {
  const ext = extOfPath(source) || 'mp3'
  const target = `${dir}/${localMusicFileName(ext)}`
  const partial = target + '.partial'
  try {
    if (!(await fs.exists(dir))) await fs.mkdir(dir, { recursive: true })
    if (source === target) return ok(target)
    await removeIfPresent(fs, partial)
    try {
      await fs.copyFile(source, partial)
    } catch {
      await fs.writeBytes(partial, await fs.readBytes(source))
    }
    for (const other of LOCAL_MUSIC_EXTENSIONS) {
      if (other !== ext) await removeIfPresent(fs, `${dir}/${localMusicFileName(other)}`)
    }
    await removeIfPresent(fs, target)
    await fs.rename(partial, target)
    return ok(target)
  } catch (e) {
    try {
      await removeIfPresent(fs, partial)
    } catch {
      // nothing more to tidy
    }
    return failureOf(e, COPY_MUSIC_FAILED_TEXT)
  }
}

/** An object URL of the file's bytes; a failure when it is empty or unreadable. */
export async function localMusicBlobUrl(path: string, fs: MusicFs = shellMusicFs): Promise<Result<string>> {
  try {
    const bytes = await fs.readBytes(path)
    if (!bytes || bytes.length === 0) return fail('invalid_data', READ_MUSIC_FAILED_TEXT)
    return ok(URL.createObjectURL(new Blob([bytes as Uint8Array<ArrayBuffer>], { type: audioMimeOf(path) })))
  } catch (e) {
    return failureOf(e, READ_MUSIC_FAILED_TEXT)
  }
}

const trackUrls = new Map<string, Promise<Result<string>>>()

/**
 * A blob: URL of a built-in track (fetched once per page and kept); the
 * track's own URL stays its identity.
 */
export function builtinTrackBlobUrl(url: string): Promise<Result<string>> {
  let p = trackUrls.get(url)
  if (!p) {
    const unreadable = fail('unavailable', '内置音乐读取失败')
    p = (async () => {
      try {
        const res = await fetch(url)
        if (!res.ok) return unreadable
        const bytes = await res.arrayBuffer()
        if (bytes.byteLength === 0) return unreadable
        return ok(URL.createObjectURL(new Blob([bytes], { type: audioMimeOf(url) })))
      } catch (e) {
        return failureOf(e, unreadable.message)
      }
    })()
    trackUrls.set(url, p)
    // A failure is tried again next time.
    void p.then((r) => {
      if (!r.ok && trackUrls.get(url) === p) trackUrls.delete(url)
    })
  }
  return p
}
