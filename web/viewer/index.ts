// Viewing photos: the lightbox and the slideshow "拾光放映厅", as a feature of
// the main window.
export { useViewer } from './useViewer'
export { default as ViewerLayers } from './ViewerLayers.vue'
