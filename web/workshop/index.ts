// The image workshop's public face.
export { default as PhotoWorkshop } from './PhotoWorkshop.vue'
export type { WorkshopExtensions, WorkshopSource } from './useWorkshop'
