export { default as DataRootGate } from './DataRootGate.vue'
export { default as DataRootSetup } from './DataRootSetup.vue'
export { EXIT_HANDOVER_KEY, useExitHandover } from './exitHandover'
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
