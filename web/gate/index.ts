export { default as DataRootGate } from './DataRootGate.vue'
export { default as DataRootSetup } from './DataRootSetup.vue'
export { default as AppTitleBar } from './AppTitleBar.vue'
export { default as AppLogo } from './AppLogo.vue'
export { EXIT_HANDOVER_KEY, useExitHandover } from './exitHandover'
export { TITLEBAR_HEIGHT, applyTitleBarOffset, titleBarShown } from './titleBar'
export {
  checkLibraryBinding,
  setupModeOf,
  type BindingAnswer,
  type BindingContext,
  type BindingFolder,
  type GateState,
} from './gateLogic'
export { useDataRootGate } from './useDataRootGate'
export { useDataRootSetup, type DataRootSetupProps, type SetupReady } from './useDataRootSetup'
export { rewordTechnicalTerms, type FolderState, type SetupMode } from './setupRules'
