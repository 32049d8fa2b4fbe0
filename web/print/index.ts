// Printing photos: the preview overlay and its print style sheet.
export { printPhotos } from './printPhotos'
