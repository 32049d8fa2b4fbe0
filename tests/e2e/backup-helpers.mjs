// Driving backup and restore through the real program: the account menu's
// entries, the native folder dialog, the toasts, and reading the catalogue
// and the package on disk. Shared by the backup end-to-end test and the
// backup benchmark.
import { createHash } from 'node:crypto'
import { readdirSync, readFileSync, statSync } from 'node:fs'
import { join } from 'node:path'
import { By, until } from 'selenium-webdriver'
import { poll, waitFor } from './harness.mjs'
import { storedThumbsScript } from './browse-helpers.mjs'
import { answerFolderDialog, registerAccount } from './import-helpers.mjs'
import { openSettings, pressJob } from './user-centre-helpers.mjs'

const UI_TIMEOUT_MS = 30_000

/** Keeps every toast text the page shows in window.__toasts (a toast lasts only seconds). */
export async function recordToasts(driver) {
  await driver.executeScript(`
    if (window.__toastObserver) return
    window.__toasts = []
    const seen = new WeakSet()
    const look = () => {
      for (const el of document.querySelectorAll('.global-toast-text, .uc-toast')) {
        const text = el.textContent
        if (!seen.has(el) || el.dataset.last !== text) {
          seen.add(el)
          el.dataset.last = text
          window.__toasts.push(text)
        }
      }
    }
    window.__toastObserver = new MutationObserver(look)
    window.__toastObserver.observe(document.body, { childList: true, subtree: true, characterData: true })`)
}

/** Waits for a toast whose text matches `pattern` among those shown since the last call, and answers it. */
export async function nextToast(driver, pattern, timeoutMs = 120_000) {
  let texts = []
  try {
    return await poll(
      async () => {
        // Taken and emptied in one step, so no toast falls between the two.
        texts = texts.concat(await driver.executeScript('const t = window.__toasts || []; window.__toasts = []; return t'))
        return texts.find((t) => pattern.test(t))
      },
      { timeoutMs, what: `a toast matching ${pattern}` },
    )
  } catch (e) {
    const overlay = await driver.executeScript("const o = document.querySelector('.uc-job-veil'); return o ? o.innerText : 'no overlay'")
    throw new Error(`${e.message}; toasts shown: ${JSON.stringify(texts)}; ${overlay}`)
  }
}

async function chooseAccountMenuItem(driver, css) {
  await (await waitFor(driver, '.uc-trigger')).click()
  const item = await waitFor(driver, `.uc-menu ${css}`)
  await item.click()
}

/** Starts a backup from the account settings and picks `target` in the folder dialog. */
export async function startBackup(app, target) {
  await openSettings(app.driver)
  await pressJob(app.driver, 'backup')
  await answerFolderDialog(app.proc.pid(), target, app.env)
}

/** Starts a restore from the account settings and picks the package folder in the dialog. */
export async function startRestore(app, packageDir) {
  await openSettings(app.driver)
  await pressJob(app.driver, 'restore')
  await answerFolderDialog(app.proc.pid(), packageDir, app.env)
}

/** Waits until the job's overlay is shown, or gone. */
export function overlayShown(driver, shown = true, timeoutMs = UI_TIMEOUT_MS) {
  return poll(async () => (await driver.findElements(By.css('.uc-job-veil'))).length > 0 === shown, {
    timeoutMs,
    what: shown ? 'the progress overlay' : 'the progress overlay to close',
  })
}

/** Closes the account settings dialog when it is open. */
async function closeSettings(driver) {
  const open = await driver.findElements(By.css('.uc-settings .modal-close'))
  if (!open.length) return
  await open[0].click()
  await poll(async () => (await driver.findElements(By.css('.uc-settings'))).length === 0, { what: 'the settings to close' })
}

/** Switches to a new account registered under `name`. */
export async function switchToNewAccount(driver, name) {
  await closeSettings(driver)
  await chooseAccountMenuItem(driver, '[data-action="switch"]')
  const toRegister = await waitFor(driver, '.auth-switch .link-btn')
  await driver.wait(until.elementIsVisible(toRegister), UI_TIMEOUT_MS)
  await toRegister.click()
  await registerAccount(driver, name)
}

/** The albums and photos of the account named `username` as plain data, each with `thumbBytes`, its thumbnail's size. */
export async function readAccount(driver, username) {
  const result = await driver.executeAsyncScript(`const [username, done] = arguments
    ${storedThumbsScript}
    const r = indexedDB.open('MoraVelDB2')
    r.onerror = () => done({ error: String(r.error) })
    r.onsuccess = async () => {
      const db = r.result
      const all = (store) => new Promise((res, rej) => {
        const q = db.transaction(store).objectStore(store).getAll()
        q.onsuccess = () => res(q.result)
        q.onerror = () => rej(q.error)
      })
      const user = (await all('users')).find((u) => u.username === username)
      const albums = (await all('albums')).filter((a) => user && a.userId === user.id)
      const photos = (await all('photos')).filter((p) => user && p.userId === user.id)
      db.close()
      const apart = await storedThumbs()
      // Blobs as their sizes; thumbBytes is the size of the thumbnail (0 when there is none): an
      // album's is in its record, a photo's in its record or in the thumbnail database.
      const plain = (rec, kept) => {
        const out = {}
        for (const [k, v] of Object.entries(rec)) out[k] = v instanceof Blob ? { blob: v.size, type: v.type } : v
        const thumb = rec.thumb instanceof Blob ? rec.thumb : kept.get(rec.id)
        out.thumbBytes = thumb instanceof Blob ? thumb.size : 0
        return out
      }
      done({ userId: user ? user.id : 0, albums: albums.map((a) => plain(a, new Map())), photos: photos.map((p) => plain(p, apart)) })
    }`, username)
  if (result.error) throw new Error(result.error)
  return result
}

/** The package folders in `target`, by name. */
export function packagesIn(target) {
  return readdirSync(target).filter((n) => n.startsWith('Moravel备份_'))
}

/** Every file below `dir` with its SHA-256, relative paths with "/". */
export function filesWithHashes(dir) {
  const out = []
  const walk = (sub) => {
    for (const name of readdirSync(join(dir, sub))) {
      const rel = sub ? `${sub}/${name}` : name
      const full = join(dir, rel)
      if (statSync(full).isDirectory()) walk(rel)
      else out.push({ rel, size: statSync(full).size, sha: createHash('sha256').update(readFileSync(full)).digest('hex') })
    }
  }
  walk('')
  return out
}

/** Waits until the account named `username` is in the catalogue (registering writes it a moment after the dialog closes). */
async function accountStored(driver, username) {
  await poll(
    () =>
      driver.executeAsyncScript(`const [username, done] = arguments
        const r = indexedDB.open('MoraVelDB2')
        r.onerror = () => done(false)
        r.onsuccess = () => {
          const q = r.result.transaction('users').objectStore('users').getAll()
          q.onsuccess = () => { r.result.close(); done(q.result.some((u) => u.username === username)) }
          q.onerror = () => { r.result.close(); done(false) }
        }`, username),
    { what: `the account ${username} to be stored`, timeoutMs: UI_TIMEOUT_MS },
  )
}

/**
 * Takes `paths` (inside the bound library, so in reach) into the library
 * through the host's import engine and adds a photo record for each to the
 * account named `username`, with `notes[i]` and album `albumNames[i % n]`.
 * The first album gets the first photo's thumbnail as its cover image, the
 * others a preset. Resolves with the host's outcomes.
 */
export async function seedWithOriginals(driver, { username, library, paths, albumNames, notes }) {
  await accountStored(driver, username)
  const result = await driver.executeAsyncScript(
    `const [username, library, paths, albumNames, notes, done] = arguments
     const fail = (e) => done({ error: String((e && e.message) || e) })
     const req = (r) => new Promise((res, rej) => { r.onsuccess = () => res(r.result); r.onerror = () => rej(r.error) })
     ;(async () => {
       const outcomes = await window.__MORAVEL_HOST__.invoke('ingest_files', { paths, exts: paths.map(() => 'jpg'), library })
       for (const o of outcomes) if (!o.ok || !o.originalPath) throw new Error('ingest: ' + (o.error || o.originalError))
       const thumbOf = (o) => new Blob([Uint8Array.from(atob(o.thumb), (c) => c.charCodeAt(0))], { type: 'image/jpeg' })
       const db = await req(indexedDB.open('MoraVelDB2'))
       const users = await req(db.transaction('users').objectStore('users').getAll())
       const user = users.find((u) => u.username === username)
       if (!user) throw new Error('no account ' + username)
       const albumIds = []
       for (let a = 0; a < albumNames.length; a++) {
         const rec = { userId: user.id, name: albumNames[a], desc: '描述' + a, createdAt: Date.now() }
         if (a === 0) Object.assign(rec, { thumb: thumbOf(outcomes[0]), thumbVersion: 3, thumbMaxEdge: 400, thumbMime: 'image/jpeg' })
         else rec.cover = 'linear-gradient(135deg, #667eea 0%, #764ba2 100%)'
         albumIds.push(await req(db.transaction('albums', 'readwrite').objectStore('albums').add(rec)))
       }
       for (let i = 0; i < outcomes.length; i++) {
         const o = outcomes[i]
         const note = notes[i % notes.length]
         await req(db.transaction('photos', 'readwrite').objectStore('photos').add({
           userId: user.id, name: paths[i].split('/').pop(), rawSize: o.size, format: 'JPG', hash: o.hash,
           original_path: o.originalPath, date: note.date, location: note.location, people: note.people, event: note.event,
           albumIds: albumIds.length ? [albumIds[i % albumIds.length]] : [], isProcessed: false,
           thumb: thumbOf(o), thumbVersion: 3, thumbMaxEdge: 400, thumbMime: 'image/jpeg',
         }))
       }
       db.close()
       done({ outcomes })
     })().catch(fail)`,
    username,
    library,
    paths,
    albumNames,
    notes,
  )
  if (result.error) throw new Error(`seeding failed: ${result.error}`)
  return result.outcomes
}

/** Adds `count` photo records with a small thumbnail each and no original, each with its own made-up SHA-256. */
export async function seedThumbOnly(driver, { username, count }) {
  await accountStored(driver, username)
  const result = await driver.executeAsyncScript(
    `const [username, count, done] = arguments
     const fail = (e) => done({ error: String((e && e.message) || e) })
     const req = (r) => new Promise((res, rej) => { r.onsuccess = () => res(r.result); r.onerror = () => rej(r.error) })
     ;(async () => {
       const canvas = document.createElement('canvas')
       canvas.width = 64
       canvas.height = 48
       canvas.getContext('2d').fillRect(0, 0, 64, 48)
       const thumb = await new Promise((r) => canvas.toBlob(r, 'image/jpeg', 0.7))
       const db = await req(indexedDB.open('MoraVelDB2'))
       const user = (await req(db.transaction('users').objectStore('users').getAll())).find((u) => u.username === username)
       const tx = db.transaction('photos', 'readwrite')
       const store = tx.objectStore('photos')
       for (let i = 0; i < count; i++) {
         const hash = (i.toString(16).padStart(8, '0')).repeat(8)
         store.add({ userId: user.id, name: 'T' + i + '.jpg', rawSize: 1000, format: 'JPG', hash, original_path: '',
           date: '', location: '', people: '', event: '', albumIds: [], isProcessed: false,
           thumb, thumbVersion: 3, thumbMaxEdge: 1200, thumbMime: 'image/jpeg' })
       }
       await new Promise((res, rej) => { tx.oncomplete = res; tx.onerror = () => rej(tx.error) })
       db.close()
       done({ ok: true })
     })().catch(fail)`,
    username,
    count,
  )
  if (result.error) throw new Error(`seeding failed: ${result.error}`)
}
