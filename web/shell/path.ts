// The program's folders and path texts, as the host computes them (POSIX:
// extname keeps its dot, ".jpg").
import { invoke } from './host'

function folder(directory: string): Promise<string> {
  return invoke<string>('plugin:path|resolve_directory', { directory })
}

export const appDataDir = (): Promise<string> => folder('AppData')
export const appLocalDataDir = (): Promise<string> => folder('AppLocalData')
export const appConfigDir = (): Promise<string> => folder('AppConfig')
export const appCacheDir = (): Promise<string> => folder('AppCache')
export const appLogDir = (): Promise<string> => folder('AppLog')
export const documentDir = (): Promise<string> => folder('Document')
export const homeDir = (): Promise<string> => folder('Home')

export function join(...parts: string[]): Promise<string> {
  return invoke<string>('plugin:path|join', { paths: parts })
}
export function basename(p: string): Promise<string> {
  return invoke<string>('plugin:path|basename', { path: p })
}
export function dirname(p: string): Promise<string> {
  return invoke<string>('plugin:path|dirname', { path: p })
}
export function extname(p: string): Promise<string> {
  return invoke<string>('plugin:path|extname', { path: p })
}
export function normalize(p: string): Promise<string> {
  return invoke<string>('plugin:path|normalize', { path: p })
}
export function resolve(...p: string[]): Promise<string> {
  return invoke<string>('plugin:path|resolve', { paths: p })
}
export function isAbsolute(p: string): Promise<boolean> {
  return invoke<boolean>('plugin:path|is_absolute', { path: p })
}
