// The captions' handwriting face is fetched when a slideshow opens, never at
// start: its Chinese file is 2.7 MB and nothing else uses it.
export const CAPTION_FONT = '24px "Ma Shan Zheng"'
// One character of each of the face's two files (Chinese and Latin ranges).
const SAMPLE = '图A'

let requested = false

export function loadCaptionFont(fonts: FontFaceSet | undefined = globalThis.document?.fonts): void {
  if (requested || !fonts) return
  requested = true
  fonts.load(CAPTION_FONT, SAMPLE).catch(() => {
    // the captions fall back to the next family of their stack
    requested = false
  })
}
