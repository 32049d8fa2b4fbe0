// The main window: the frame around the features, the accounts and the views.
export { default as App } from './App.vue'
export { installErrorLog, logFailure } from './errorLog'
