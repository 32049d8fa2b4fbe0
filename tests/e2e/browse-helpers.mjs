// Seeding an account's catalogue straight into the page's database, for the
// browsing end-to-end test and the browsing benchmark: photo records with
// small JPEG thumbnails, spread over albums.
import { By } from 'selenium-webdriver'
import { poll, waitFor } from './harness.mjs'

/**
 * Opens the library from the home view once the account's `photos` are
 * counted: after a start or a reload the log-in comes back a moment later,
 * and an account coming in takes the window back to the home view.
 */
export async function openLibraryWhenCounted(driver, photos, timeoutMs = 60_000) {
  await waitFor(driver, '.home-dashboard .library-card', timeoutMs)
  await poll(async () => new RegExp(`总收录\\s*${photos}\\s*张照片`).test(await driver.executeScript('return document.body.innerText')), {
    what: `${photos} photos counted`,
    timeoutMs,
  })
  await driver.findElement(By.css('.library-card')).click()
}

/**
 * Adds `albums` albums and `photos` photo records for the first account of
 * the catalogue. Photo i belongs to album (i mod albums) + 1 of the new ones,
 * or to `bigAlbum` photos of one extra album first when given. Resolves with
 * { userId, albumIds }. With `dataUrls` the thumbnails are stored the older
 * way, as data URLs (for pages whose storage cannot hold Blobs). With `notes`
 * (a list of { date, people, location, event }) photo i gets note i mod the
 * list's length; `albumNames` names the new albums.
 *
 * Thumbnails are stored the way older versions did, inside the records,
 * except for the first `apart` photos, whose thumbnails are in the thumbnail
 * database only, and the `copied` photos after them, which have theirs in
 * both places (a move stopped between its copy and its drop). With
 * `distinct` every photo gets a thumbnail of its own: one of eight pictures
 * followed by "ID" and its index in eight digits (after the end of the
 * JPEG, where decoders do not look); `noise` makes those pictures 240×180
 * blocks of colours (about the size of a real thumbnail) instead of 64×48
 * plain colours. `first` is the index of the first photo (for names and
 * thumbnails), for a catalogue seeded in several calls.
 */
export async function seedCatalogue(driver, { photos, albums = 0, bigAlbum = 0, bigAlbumName = '大相册', dataUrls = false, notes = null, albumNames = [], apart = 0, copied = 0, distinct = false, noise = false, first = 0 }) {
  const result = await driver.executeAsyncScript(
    `const [photoCount, albumCount, bigCount, bigName, asDataUrl, noteList, names, apartCount, copiedCount, distinct, noise, first, done] = arguments
     let answered = false
     const fail = (e) => { if (!answered) { answered = true; done({ error: String((e && (e.name + ': ' + e.message)) || e) }) } }
     const thumbs = []
     const colours = ['#e57373', '#64b5f6', '#81c784', '#ffd54f', '#ba68c8', '#4db6ac', '#ff8a65', '#90a4ae']
     const makeThumbs = async () => {
       for (const [k, c] of colours.entries()) {
         const canvas = document.createElement('canvas')
         canvas.width = noise ? 240 : 64
         canvas.height = noise ? 180 : 48
         const g = canvas.getContext('2d')
         g.fillStyle = c
         g.fillRect(0, 0, canvas.width, canvas.height)
         if (noise) {
           let seed = k + 1
           for (let y = 0; y < 180; y += 6) for (let x = 0; x < 240; x += 6) {
             seed = (seed * 1103515245 + 12345) % 2147483648
             g.fillStyle = 'hsl(' + (seed % 360) + ', 60%, ' + (30 + (seed >> 9) % 50) + '%)'
             g.fillRect(x, y, 6, 6)
           }
         }
         thumbs.push(asDataUrl ? canvas.toDataURL('image/jpeg', 0.7) : await new Promise((r) => canvas.toBlob(r, 'image/jpeg', 0.7)))
       }
     }
     const thumbOf = (i) => {
       const base = thumbs[i % thumbs.length]
       return distinct ? new Blob([base, 'ID' + String(first + i).padStart(8, '0')], { type: 'image/jpeg' }) : base
     }
     // the thumbnail database, as the page declares it (Dexie's version 1 is IndexedDB's 10)
     const openThumbs = () => new Promise((res, rej) => {
       const r = indexedDB.open('MoraVelThumbs', 10)
       r.onupgradeneeded = () => { if (!r.result.objectStoreNames.contains('thumbs')) r.result.createObjectStore('thumbs', { keyPath: 'id' }) }
       r.onsuccess = () => res(r.result)
       r.onerror = () => rej(r.error)
     })
     const req = indexedDB.open('MoraVelDB2')
     req.onerror = () => fail(req.error)
     req.onsuccess = async () => {
       try {
         await makeThumbs()
         const thumbDb = apartCount + copiedCount > 0 ? await openThumbs() : null
         const toThumbDb = []
         const db = req.result
         const users = await new Promise((res, rej) => {
           const r = db.transaction('users').objectStore('users').getAll()
           r.onsuccess = () => res(r.result)
           r.onerror = () => rej(r.error)
         })
         if (!users.length) return fail('no account')
         const userId = users[0].id
         let firstError = null
         const tx = db.transaction(['albums', 'photos'], 'readwrite')
         const albumStore = tx.objectStore('albums')
         const albumIds = []
         const addAlbum = (name) => new Promise((res) => {
           const r = albumStore.add({ userId, name, desc: '', createdAt: Date.now(), cover: 'linear-gradient(135deg, #667eea 0%, #764ba2 100%)' })
           r.onsuccess = () => res(r.result)
         })
         if (bigCount > 0) albumIds.push(await addAlbum(bigName))
         for (let a = 0; a < albumCount; a++) albumIds.push(await addAlbum(names[a] || '相册' + (a + 1)))
         const photoStore = tx.objectStore('photos')
         for (let i = 0; i < photoCount; i++) {
           const ids = []
           if (i < bigCount) ids.push(albumIds[0])
           if (albumCount > 0) ids.push(albumIds[(bigCount > 0 ? 1 : 0) + (i % albumCount)])
           const thumb = asDataUrl ? thumbs[i % thumbs.length] : thumbOf(i)
           const note = noteList ? noteList[i % noteList.length] : { date: i % 3 === 0 ? '2026-01-10' : '', location: '', people: i % 5 === 0 ? '张三' : '', event: '' }
           const inside = i >= apartCount
           const put = photoStore.add({
             userId, name: 'IMG_' + String(first + i + 1).padStart(5, '0') + '.jpg', rawSize: 100000 + i, format: 'JPG',
             hash: '', original_path: '',
             ...(asDataUrl ? { url: thumb } : { ...(inside ? { thumb } : {}), thumbVersion: 3, thumbMaxEdge: 400, thumbMime: 'image/jpeg' }),
             date: note.date || '', location: note.location || '', people: note.people || '', event: note.event || '',
             albumIds: ids, isProcessed: false,
           })
           put.onerror = () => { firstError = firstError || put.error }
           if (i < apartCount + copiedCount) put.onsuccess = () => toThumbDb.push({ id: put.result, blob: thumb })
         }
         const finish = () => {
           db.close()
           if (!thumbDb) return done({ userId, albumIds })
           const ttx = thumbDb.transaction('thumbs', 'readwrite')
           for (const row of toThumbDb) ttx.objectStore('thumbs').put(row)
           ttx.oncomplete = () => { thumbDb.close(); done({ userId, albumIds }) }
           ttx.onerror = () => fail(ttx.error)
           ttx.onabort = () => fail(ttx.error)
         }
         tx.oncomplete = finish
         tx.onerror = () => fail(firstError || tx.error)
         tx.onabort = () => fail(firstError || tx.error)
       } catch (e) {
         fail(e)
       }
     }`,
    photos,
    albums,
    bigAlbum,
    bigAlbumName,
    dataUrls,
    notes,
    albumNames,
    apart,
    copied,
    distinct,
    noise,
    first,
  )
  if (result.error) throw new Error(`seeding failed: ${result.error}`)
  return result
}

/**
 * Marks the one-time conversion of older thumbnails as done, as on a settled
 * installation (it would otherwise scan every record during a measured launch).
 */
export async function markThumbnailsConverted(driver) {
  await driver.executeAsyncScript(`const done = arguments[0]
    const r = indexedDB.open('MoraVelDB2')
    r.onsuccess = () => {
      const tx = r.result.transaction('meta', 'readwrite')
      tx.objectStore('meta').put({ key: 'dbMigration:photo-thumb-v1', status: 'done', updatedAt: Date.now(), total: 0, converted: 0, failed: 0, remaining: 0 })
      tx.oncomplete = () => { r.result.close(); done(true) }
    }`)
}

/**
 * Page-side script text defining `storedThumbs()`: a promise of a Map from
 * photo id to the thumbnail Blob kept in the thumbnail database (empty when
 * that database does not exist yet; it is never created here).
 */
export const storedThumbsScript = `
  const storedThumbs = () => new Promise((res) => {
    const r = indexedDB.open('MoraVelThumbs')
    r.onupgradeneeded = () => r.transaction.abort()
    r.onerror = () => res(new Map())
    r.onsuccess = () => {
      const db = r.result
      if (!db.objectStoreNames.contains('thumbs')) { db.close(); return res(new Map()) }
      const q = db.transaction('thumbs').objectStore('thumbs').getAll()
      q.onsuccess = () => { db.close(); res(new Map(q.result.map((t) => [t.id, t.blob]))) }
      q.onerror = () => { db.close(); res(new Map()) }
    }
  })`

/**
 * Where the photos' thumbnails are: { photos, inside (records still holding
 * one), apart (rows of the thumbnail database), wrong } where `wrong` names
 * the photos whose thumbnail, wherever it is, is not the one `seedCatalogue`
 * gave it with `distinct` (or that have none).
 */
export async function thumbnailState(driver) {
  const result = await driver.executeAsyncScript(`const done = arguments[0]
    ${storedThumbsScript}
    const allPhotos = () => new Promise((res, rej) => {
      const r = indexedDB.open('MoraVelDB2')
      r.onerror = () => rej(r.error)
      r.onsuccess = () => {
        const q = r.result.transaction('photos').objectStore('photos').getAll()
        q.onsuccess = () => { r.result.close(); res(q.result) }
        q.onerror = () => rej(q.error)
      }
    })
    ;(async () => {
      const [photos, byId] = await Promise.all([allPhotos(), storedThumbs()])
      const wrong = []
      for (const p of photos) {
        const blob = p.thumb instanceof Blob ? p.thumb : byId.get(p.id)
        const want = 'ID' + String(Number(p.name.slice(4, p.name.indexOf('.'))) - 1).padStart(8, '0')
        // A record's own thumbnail that the background move drops while it is
        // read can no longer be read: counted as wrong, and read again by the
        // next look.
        const tail = blob ? await blob.slice(blob.size - 10).text().catch(() => null) : ''
        if (tail !== want) wrong.push(p.name)
      }
      return { photos: photos.length, inside: photos.filter((p) => p.thumb instanceof Blob).length, apart: byId.size, wrong }
    })().then(done, (e) => done({ error: String(e) }))`)
  if (result.error) throw new Error(`reading the thumbnails failed: ${result.error}`)
  return result
}
