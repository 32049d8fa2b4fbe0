// The image workshop's public face.
export { default as PhotoWorkshop } from './PhotoWorkshop.vue'
export { useWorkshopFeature, type WorkshopSeed } from './feature'
export type { WorkshopExtensions, WorkshopSource } from './useWorkshop'
