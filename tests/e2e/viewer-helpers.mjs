// Photos with real originals for the viewing tests and the slideshow
// benchmark: JPEGs (and a transparent PNG, an animated GIF and a PNG
// screenshot) made with ImageMagick, stored under the library's Originals
// folder by their SHA-256 as the program stores them, and catalogued with a
// small thumbnail and the given notes.
import { execFileSync } from 'node:child_process'
import { createHash } from 'node:crypto'
import { copyFileSync, mkdirSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import { poll, waitFor } from './harness.mjs'
import { thumbnailState } from './browse-helpers.mjs'

const COLOURS = ['#c0392b', '#2980b9', '#27ae60', '#8e44ad', '#d35400', '#16a085', '#f39c12', '#2c3e50']

/** Writes `count` JPEGs of width × height into `dir` (distinct content each); returns their paths. */
export function makeJpegs(dir, count, { width = 1600, height = 1200, prefix = 'photo' } = {}) {
  mkdirSync(dir, { recursive: true })
  const paths = []
  for (let i = 0; i < count; i++) {
    const path = join(dir, `${prefix}-${String(i + 1).padStart(2, '0')}.jpg`)
    const a = COLOURS[i % COLOURS.length]
    const b = COLOURS[(i + 3) % COLOURS.length]
    execFileSync('convert', [
      '-size', `${width}x${height}`, `gradient:${a}-${b}`,
      '-fill', 'white', '-draw', `circle ${width / 2},${height / 2} ${width / 2 + height / 6},${height / 2}`,
      '-fill', 'black', '-pointsize', String(Math.round(height / 8)), '-gravity', 'center', '-annotate', '+0+0', String(i + 1),
      '-quality', '88', path,
    ])
    paths.push(path)
  }
  return paths
}

// PNGs without colour chunks, so that every decoder reads the same pixels.
const PLAIN_PNG = ['-define', 'png:exclude-chunks=date,time,gAMA,cHRM,bKGD,sRGB,iCCP']

/**
 * Writes the three pictures a re-encoded copy would spoil into `dir`:
 * `alpha` (240 × 160, transparent but for a red disc in the middle), `gif`
 * (200 × 120, red and blue frames of 0.2 s each, looping) and `text`
 * (360 × 200, small coloured text on white). Returns their paths.
 */
export function makeFragilePictures(dir) {
  mkdirSync(dir, { recursive: true })
  const alpha = join(dir, 'clear.png')
  const gif = join(dir, 'blink.gif')
  const text = join(dir, 'screen.png')
  execFileSync('convert', ['-size', '240x160', 'xc:none', '-fill', '#e74c3c', '-draw', 'circle 120,80 160,80', ...PLAIN_PNG, `PNG32:${alpha}`])
  execFileSync('convert', ['-delay', '20', '-size', '200x120', 'xc:#ff0000', 'xc:#0000ff', '-loop', '0', gif])
  const lines = [
    ['#d00000', 'Error: cannot open file (code 42)'],
    ['#008800', 'OK  build passed in 3.2 s'],
    ['#0044ff', 'https://example.org/a/b?c=d'],
    ['#aa00aa', 'warning: unused variable x'],
  ]
  execFileSync('convert', [
    '-size', '360x200', 'xc:white', '-font', 'DejaVu-Sans', '-pointsize', '11',
    ...lines.flatMap(([colour, words], i) => ['-fill', colour, '-annotate', `+10+${24 * (i + 1)}`, words]),
    ...PLAIN_PNG, `PNG24:${text}`,
  ])
  return { alpha, gif, text }
}

/** The file's pixels as ImageMagick reads them: RGBA, 8 bits each, row by row. */
export function rgbaOf(file) {
  return execFileSync('convert', [`${file}[0]`, '-depth', '8', 'rgba:-'], { maxBuffer: 64 * 1024 * 1024 })
}

/**
 * Stores the files as originals of `libraryDir` and adds a photo record for
 * each to the first account, with `notes[i]` as its note fields, all in one
 * new album named `album`. Resolves with the new photo ids in order.
 */
export async function seedPhotosWithOriginals(driver, libraryDir, files, notes = [], album = '放映') {
  const records = files.map((file, i) => {
    const bytes = readFileSync(file)
    const hash = createHash('sha256').update(bytes).digest('hex')
    const ext = file.split('.').pop().toLowerCase()
    const rel = `${hash.slice(0, 2)}/${hash}.${ext}`
    mkdirSync(join(libraryDir, 'Originals', hash.slice(0, 2)), { recursive: true })
    copyFileSync(file, join(libraryDir, 'Originals', rel))
    // as the program makes thumbnails: the first frame, transparency on white
    const thumb = execFileSync('convert', [`${file}[0]`, '-background', 'white', '-flatten', '-resize', '400x400>', '-quality', '70', 'jpg:-'])
    const name = file.split('/').pop()
    return { name, hash, rel, format: ext.toUpperCase(), size: bytes.length, thumb: thumb.toString('base64'), note: notes[i] ?? {} }
  })
  const result = await driver.executeAsyncScript(
    `const [records, albumName, done] = arguments
     const fail = (e) => done({ error: String((e && (e.name + ': ' + e.message)) || e) })
     const req = indexedDB.open('MoraVelDB2')
     req.onerror = () => fail(req.error)
     req.onsuccess = async () => {
       const db = req.result
       const users = await new Promise((res, rej) => {
         const r = db.transaction('users').objectStore('users').getAll()
         r.onsuccess = () => res(r.result)
         r.onerror = () => rej(r.error)
       })
       if (!users.length) return fail('no account')
       const userId = users[0].id
       const thumbs = await Promise.all(records.map((r) => fetch('data:image/jpeg;base64,' + r.thumb).then((x) => x.blob())))
       const tx = db.transaction(['albums', 'photos'], 'readwrite')
       const albumId = await new Promise((res) => {
         const r = tx.objectStore('albums').add({ userId, name: albumName, desc: '', createdAt: Date.now(), cover: 'linear-gradient(135deg, #667eea 0%, #764ba2 100%)' })
         r.onsuccess = () => res(r.result)
       })
       const ids = []
       records.forEach((r, i) => {
         const put = tx.objectStore('photos').add({
           userId, name: r.name, rawSize: r.size, format: r.format, hash: r.hash, original_path: r.rel,
           thumb: thumbs[i], thumbVersion: 3, thumbMaxEdge: 400, thumbMime: 'image/jpeg',
           date: r.note.date || '', location: r.note.location || '', people: r.note.people || '', event: r.note.event || '',
           albumIds: [albumId], isProcessed: false,
         })
         put.onsuccess = () => { ids[i] = put.result }
       })
       tx.oncomplete = () => { db.close(); done({ ids }) }
       tx.onerror = () => fail(tx.error)
     }`,
    records,
    album,
  )
  if (result.error) throw new Error(`seeding failed: ${result.error}`)
  return result.ids
}

/**
 * `seedPhotosWithOriginals`, then the page read again with the home view on
 * show and the seeded thumbnails moved out of their records (which the start
 * does in the background). Resolves with the new photo ids in order.
 */
export async function openSeededLibrary(driver, libraryDir, files, notes = []) {
  const ids = await seedPhotosWithOriginals(driver, libraryDir, files, notes)
  await driver.navigate().refresh()
  await waitFor(driver, '.home-dashboard .album-card')
  await poll(async () => (await thumbnailState(driver)).inside === 0, { what: 'the thumbnails moved', timeoutMs: 60_000 })
  return ids
}

/** A key pressed where the page has its focus. */
export const pressKey = (driver, key) =>
  driver.executeScript(
    `;(document.activeElement || document.body).dispatchEvent(new KeyboardEvent('keydown', { key: arguments[0], bubbles: true, cancelable: true }))`,
    key,
  )

/** Counted in the page: element handles of nodes that are just being removed come back stale. */
export const countOf = (driver, css) => driver.executeScript('return document.querySelectorAll(arguments[0]).length', css)
