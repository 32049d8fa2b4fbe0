// Printing photos: the preview overlay and its print style sheet.
export {
  printPhotos,
  printCaptionName,
  ensurePrintStyle,
  activePrint,
  PRINT_AUTO_CLOSE_MS,
  PRINT_BODY_CLASS,
  PRINT_COMMAND,
  type PrintSession,
  type PrintablePhoto,
  type PrintDeps,
} from './printPhotos'
export { PRINT_ROOT_ID, PRINT_STYLE_ID, PRINT_STYLE_SHEET } from './printStyle'
