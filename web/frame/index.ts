// The seam between the main window and its features: the views, the layers
// and their Escape order, the frame's hooks, the photo actions and the
// feature module that installs all of them in one way.
export * from './views'
export * from './layers'
export * from './frameHooks'
export * from './photoActions'
export * from './feature'
export * from './keptViews'
export * from './workshopSave'
