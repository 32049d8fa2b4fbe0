// Background music of the slideshow: constants, remembered volume and local
// music choice, and the path rules of the copied music file.
import type { RandomSource } from './slideDeck'

export const BUILTIN_TRACK_FILES = ['bgm-1.mp3', 'bgm-2.mp3', 'bgm-3.mp3'] as const
export const LOCAL_MUSIC_EXTENSIONS = ['mp3', 'wav', 'm4a'] as const
export const THEATER_AUDIO_KEY = 'moravel.theater.audio'
export const MUSIC_CROSSFADE_MS = 520
export const TRACK_SWITCH_REMAINING_S = 0.65
export const THEATER_MUSIC_DIR = 'theater'
export const LOCAL_MUSIC_BASENAME = 'bgm'
export const VOLUME_SAVE_DELAY_MS = 260
export const AUDIO_HINT_MS = 4200

export interface TheaterAudioPrefs {
  volume: number
  muted: boolean
  localPath: string
  localName: string
}

export const DEFAULT_AUDIO_PREFS: Readonly<TheaterAudioPrefs> = Object.freeze({
  volume: 0.42,
  muted: false,
  localPath: '',
  localName: '',
})

/** A finite number clamped to 0…1 with two decimals; anything else gives the fallback. */
export function clampVolume(value: unknown, fallback = 0.42): number {
  if (typeof value !== 'number' || !Number.isFinite(value)) return fallback
  return Math.round(Math.min(1, Math.max(0, value)) * 100) / 100
}

export function musicUrl(file: string, base = '/'): string {
  const root = typeof base === 'string' && base ? base : '/'
  return (root.endsWith('/') ? root : root + '/') + 'music/' + file
}

export const BUILTIN_TRACKS: readonly string[] = BUILTIN_TRACK_FILES.map((f) => musicUrl(f))

function isUrlText(text: string): boolean {
  return /^[a-z][a-z0-9+.-]*:\/\//i.test(text) || /^(blob|data):/i.test(text)
}

/**
 * The lower-case extension (letters and digits) at the end of the path; "".
 * A URL's query and fragment are ignored; in a file path "#" and "?" are
 * ordinary characters.
 */
export function extOfPath(path: unknown): string {
  let text = typeof path === 'string' ? path.trim().toLowerCase() : ''
  if (isUrlText(text)) text = text.replace(/[?#].*$/, '')
  const m = /\.([a-z0-9]+)$/.exec(text)
  return m ? m[1] : ''
}

export function isLocalMusicPath(path: unknown): boolean {
  return typeof path === 'string' && path.trim() !== '' && (LOCAL_MUSIC_EXTENSIONS as readonly string[]).includes(extOfPath(path))
}

export function audioMimeOf(path: unknown): string {
  const ext = extOfPath(path)
  if (ext === 'wav') return 'audio/wav'
  if (ext === 'm4a') return 'audio/mp4'
  return 'audio/mpeg'
}

export function fileNameOfPath(path: unknown): string {
  const text = typeof path === 'string' ? path.trim() : ''
  if (!text) return ''
  const parts = text.split(/[\\/]/)
  return parts[parts.length - 1] || text
}

/** The copied music file's name for an extension: "bgm.mp3". */
export function localMusicFileName(ext: string): string {
  return `${LOCAL_MUSIC_BASENAME}.${ext}`
}

/**
 * The stored path when it is exactly one of our own copies
 * (`<theaterDir>/bgm.<mp3|wav|m4a>`, compared exactly); else "". Anything
 * else is never read nor deleted.
 */
export function ownLocalMusicPath(path: unknown, theaterDir: string): string {
  if (typeof path !== 'string' || !theaterDir) return ''
  const dir = theaterDir.endsWith('/') ? theaterDir.slice(0, -1) : theaterDir
  for (const ext of LOCAL_MUSIC_EXTENSIONS) {
    if (path === `${dir}/${localMusicFileName(ext)}`) return path
  }
  return ''
}

function isPlainObject(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v) && Object.getPrototypeOf(v) === Object.prototype
}

export function parseAudioPrefs(value: unknown): TheaterAudioPrefs {
  let v = value
  if (typeof v === 'string') {
    try {
      v = JSON.parse(v)
    } catch {
      return { ...DEFAULT_AUDIO_PREFS }
    }
  }
  if (!isPlainObject(v)) return { ...DEFAULT_AUDIO_PREFS }
  const localPath = isLocalMusicPath(v.localPath) ? (v.localPath as string).trim() : ''
  const name = typeof v.localName === 'string' ? v.localName.trim().slice(0, 120) : ''
  return {
    volume: clampVolume(v.volume),
    muted: v.muted === true,
    localPath,
    localName: localPath ? name : '',
  }
}

function storage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage
  } catch {
    return null
  }
}

export function loadAudioPrefs(): TheaterAudioPrefs {
  try {
    return parseAudioPrefs(storage()?.getItem(THEATER_AUDIO_KEY) ?? null)
  } catch {
    return { ...DEFAULT_AUDIO_PREFS }
  }
}

export function saveAudioPrefs(patch: Partial<TheaterAudioPrefs>): TheaterAudioPrefs {
  const next = parseAudioPrefs({ ...loadAudioPrefs(), ...patch })
  try {
    storage()?.setItem(THEATER_AUDIO_KEY, JSON.stringify(next))
  } catch {
    // storage full or unavailable: the show goes on with what it has
  }
  return next
}

/** A track other than `current`, chosen uniformly; "" for no tracks. */
export function pickRandomTrack(tracks: readonly string[], current: unknown, random: RandomSource = Math.random): string {
  if (tracks.length === 0) return ''
  if (tracks.length === 1) return tracks[0]
  const cur = current === undefined || current === null ? '' : String(current)
  const others = tracks.filter((t) => String(t) !== cur)
  if (others.length === 0) return tracks[0]
  const r = random()
  const x = Number.isFinite(r) ? r : 0
  return others[Math.min(others.length - 1, Math.max(0, Math.floor(x * others.length)))]
}

export function musicLabel(source: 'bgm' | 'local', localName: string, localPath: string, currentTrack: string): string {
  if (source === 'local') return localName || fileNameOfPath(localPath) || '本地音乐'
  const i = BUILTIN_TRACKS.indexOf(currentTrack)
  return i >= 0 ? `内置音乐 ${i + 1}/${BUILTIN_TRACKS.length}` : '内置音乐'
}

export function localMusicTitle(source: 'bgm' | 'local', label: string): string {
  return source === 'local' ? `当前背景音乐：${label}（点击换一首本地音乐）` : '选择本地音乐（mp3 / wav / m4a）'
}
