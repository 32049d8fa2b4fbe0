import { ref, type Ref } from 'vue'
import { getAppVersion } from '../shell'

import { version as packageVersion } from '../../package.json'

function buildVersion(): string {
  const v = typeof packageVersion === 'string' ? packageVersion.trim() : ''
  return v || '0.0.0'
}

export const BUILD_VERSION = buildVersion()
export const appVersion = ref(BUILD_VERSION)
let versionRequest: Promise<void> | null = null

/** The host's version replaces the build's once per page load; failures keep the build's. */
export function useAppVersion(): Ref<string> {
  if (!versionRequest) {
    versionRequest = (async () => {
      try {
        const answer = await getAppVersion()
        const v = typeof answer === 'string' ? answer.trim() : ''
        if (!v) return
        if (v !== BUILD_VERSION) console.warn(`[version] 程序版本 ${v} 与页面版本 ${BUILD_VERSION} 不一致`)
        appVersion.value = v
      } catch {
        // keep the build's version
      }
    })()
  }
  return appVersion
}
