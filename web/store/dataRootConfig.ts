// The saved library-folder setting in the page's local storage.
import { libraryFailure } from './dataRootError'
import { cleanPathInput } from './libraryPath'

export const DATA_ROOT_KEY_V2 = 'moravel.dataRoot.v2'
export const DATA_ROOT_KEY_V1 = 'moravel.dataRoot.v1'
export const DATA_ROOT_KEY_LEGACY = 'moravel.dataRoot'

export interface DataRootConfig {
  version: number
  path: string
  libraryId: string
  updatedAt: number
  legacy?: true
}

function storage(): Storage | null {
  try {
    return globalThis.localStorage ?? null
  } catch {
    return null
  }
}

function barePath(path: string): DataRootConfig {
  return { version: 1, path, libraryId: '', updatedAt: 0, legacy: true }
}

export function readDataRootConfig(): DataRootConfig | null {
  try {
    const ls = storage()
    if (!ls) return null
    const v2 = ls.getItem(DATA_ROOT_KEY_V2)
    if (v2 !== null && v2 !== '') {
      let parsed: unknown
      let isJson = true
      try {
        parsed = JSON.parse(v2)
      } catch {
        isJson = false
      }
      if (!isJson) {
        const path = cleanPathInput(v2)
        if (path) return barePath(path)
      } else if (typeof parsed === 'object' && parsed !== null && !Array.isArray(parsed)) {
        const o = parsed as Record<string, unknown>
        const path = cleanPathInput(o.path)
        if (path) {
          const updatedAt = Number(o.updatedAt)
          return {
            version: 2,
            path,
            libraryId: typeof o.libraryId === 'string' ? o.libraryId.trim() : '',
            updatedAt: Number.isFinite(updatedAt) ? updatedAt : 0,
          }
        }
      }
    }
    for (const key of [DATA_ROOT_KEY_V1, DATA_ROOT_KEY_LEGACY]) {
      const path = cleanPathInput(ls.getItem(key))
      if (path) return barePath(path)
    }
    return null
  } catch {
    return null
  }
}

export function saveDataRootConfig(cfg: { path: unknown; libraryId?: unknown }): string {
  const path = cleanPathInput(cfg.path)
  if (!path) throw libraryFailure('invalid_argument', '图库位置不能为空')
  const libraryId = typeof cfg.libraryId === 'string' ? cfg.libraryId.trim() : ''
  try {
    const ls = storage()
    if (!ls) throw new Error('localStorage 不可用')
    ls.setItem(DATA_ROOT_KEY_V2, JSON.stringify({ version: 2, path, libraryId, updatedAt: Date.now() }))
  } catch (e) {
    throw libraryFailure('failed', `保存图库位置失败：${e instanceof Error ? e.message : String(e)}`)
  }
  for (const key of [DATA_ROOT_KEY_V1, DATA_ROOT_KEY_LEGACY]) {
    try {
      globalThis.localStorage.setItem(key, path)
    } catch {
      // the older keys are a courtesy to older versions only
    }
  }
  return path
}
