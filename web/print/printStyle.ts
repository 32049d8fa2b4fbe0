// The print preview's style sheet: the overlay on screen, and on paper only
// the photos, one per page, scaled to fit.
export const PRINT_STYLE_ID = 'moravel-photo-print-style'
export const PRINT_ROOT_ID = 'moravel-photo-print-root'

const root = `#${PRINT_ROOT_ID}`

export const PRINT_STYLE_SHEET = `
body.moravel-printing { overflow: hidden; }
body.moravel-printing #app { visibility: hidden; }
${root} {
  position: fixed; inset: 0; z-index: 99990;
  display: flex; flex-direction: column;
  background: rgba(17, 18, 20, .88); color: #f5f6f8;
  font-family: var(--font-family, inherit);
  backdrop-filter: blur(6px); -webkit-backdrop-filter: blur(6px);
}
${root} .moravel-print-toolbar {
  display: flex; flex-direction: row; align-items: center; gap: 12px;
  padding: 12px 18px;
  background: rgba(24, 25, 28, .96);
  border-bottom: 1px solid rgba(255, 255, 255, .1);
}
${root} .moravel-print-title { font-size: 13px; font-weight: 600; white-space: nowrap; overflow: hidden; text-overflow: ellipsis; }
${root} .moravel-print-hint { margin-left: auto; color: rgba(245, 246, 248, .62); font-size: 11.5px; }
${root} .moravel-print-btn {
  padding: 7px 15px; border: 1px solid rgba(255, 255, 255, .16); border-radius: 8px;
  background: rgba(255, 255, 255, .08); color: inherit; font: inherit; font-size: 12.5px; cursor: pointer;
}
${root} .moravel-print-btn:hover { background: rgba(255, 255, 255, .16); }
${root} .moravel-print-btn.is-primary { border-color: transparent; background: #4c8dff; color: #fff; }
${root} .moravel-print-btn.is-primary:hover { background: #3f7ce6; }
${root} .moravel-print-btn:disabled { opacity: .55; cursor: progress; }
${root} .moravel-print-scroll { flex: 1; min-height: 0; overflow: auto; padding: 24px 18px 40px; }
${root} .moravel-print-page {
  width: min(920px, 100%); margin: 0 auto 18px; padding: 18px 18px 14px; box-sizing: border-box;
  border-radius: 10px; background: #fff; color: #16171a;
  box-shadow: 0 16px 44px rgba(0, 0, 0, .32);
}
${root} .moravel-print-img { display: block; width: auto; max-width: 100%; max-height: 68vh; margin: 0 auto; object-fit: contain; }
${root} .moravel-print-caption {
  display: flex; gap: 10px; margin-top: 10px; padding-top: 9px;
  border-top: 1px solid #eceef2; color: #6b7280; font-size: 11.5px;
}
${root} .moravel-print-caption strong { min-width: 0; white-space: nowrap; overflow: hidden; text-overflow: ellipsis; color: #26282d; font-weight: 600; }
${root} .moravel-print-caption span { margin-left: auto; flex-shrink: 0; }

@media print {
  html, body { background: #fff !important; height: auto !important; overflow: visible !important; }
  body.moravel-printing { overflow: visible; }
  body.moravel-printing > *:not(${root}) { display: none !important; }
  ${root} { position: static; inset: auto; display: block; background: #fff; color: #000; backdrop-filter: none; -webkit-backdrop-filter: none; }
  ${root} .moravel-print-toolbar, ${root} .moravel-print-hint { display: none !important; }
  ${root} .moravel-print-scroll { overflow: visible; padding: 0; }
  ${root} .moravel-print-page { width: 100%; margin: 0; padding: 0; border-radius: 0; box-shadow: none; break-after: page; page-break-after: always; }
  ${root} .moravel-print-page:last-child { break-after: auto; page-break-after: auto; }
  ${root} .moravel-print-img { max-width: 100%; max-height: 92vh; }
  ${root} .moravel-print-caption { margin-top: 6mm; padding-top: 3mm; border-top-color: #ddd; color: #555; }
  ${root} .moravel-print-caption strong { color: #111; }
  @page { margin: 10mm; }
}
`
