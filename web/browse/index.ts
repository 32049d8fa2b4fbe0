// Public face of browsing and organising: the home dashboard, the album view,
// the selection with its tile menu, and the album dialogs.
import './browse.css'

export { useBrowse, type Browse } from './useBrowse'
export { default as HomeDashboard } from './components/HomeDashboard.vue'
export { default as BrowseLayers } from './components/BrowseLayers.vue'
