// The program's folders and the joining of paths, as the host does them.
import { call } from './host'

function folder(directory: string): Promise<string> {
  return call<string>('plugin:path|resolve_directory', { directory })
}

export const appLocalDataDir = (): Promise<string> => folder('AppLocalData')
export const appConfigDir = (): Promise<string> => folder('AppConfig')
export const appDataDir = (): Promise<string> => folder('AppData')
export const appCacheDir = (): Promise<string> => folder('AppCache')
/** The folder of the program's executable. */
export const executableDir = (): Promise<string> => folder('Executable')
export const documentDir = (): Promise<string> => folder('Document')
export const homeDir = (): Promise<string> => folder('Home')

export function join(...parts: string[]): Promise<string> {
  return call<string>('plugin:path|join', { paths: parts })
}
/**
 * A file name or path from the host as the user reads it. Names on disk that
 * are not UTF-8 reach the page with each such byte as a private-use character
 * (U+EF80–U+EFFF, byte + 0xEF00), so that the path still names the file when
 * it goes back to the host. For showing or storing the name, those bytes are
 * read as Latin-1, the usual older encoding ("caf\uEFE9.jpg" → "café.jpg");
 * bytes that are control codes there become "\uFFFD". Never pass the result
 * back to the host as a path.
 */
export function readableName(name: string): string {
  return name.replace(/[\uEF80-\uEFFF]/g, (c) => {
    const byte = c.charCodeAt(0) - 0xef00
    return byte >= 0xa0 ? String.fromCharCode(byte) : '\uFFFD'
  })
}
