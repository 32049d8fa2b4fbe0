// The image workshop's public face.
export { default as PhotoWorkshop } from './PhotoWorkshop.vue'
export { useWorkshopFeature, type WorkshopSeed } from './feature'
export type { WorkshopExtensions } from './useWorkshop'
export type { WorkshopSource } from './useWorkshopIntake'
