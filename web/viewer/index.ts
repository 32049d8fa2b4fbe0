// Viewing photos: the lightbox and the slideshow "拾光放映厅", as a feature of
// the main window.
export { useViewer, type Viewer, type ViewerOptions } from './useViewer'
export { useLightbox, type LightboxState } from './useLightbox'
export { default as ViewerLayers } from './ViewerLayers.vue'
export { default as PhotoLightbox } from './PhotoLightbox.vue'
export { default as PhotoTheater } from './PhotoTheater.vue'
