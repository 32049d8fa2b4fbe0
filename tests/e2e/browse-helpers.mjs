// Seeding an account's catalogue straight into the page's database, for the
// browsing end-to-end test and the browsing benchmark: photo records with
// small JPEG thumbnails, spread over albums.

/**
 * Adds `albums` albums and `photos` photo records for the first account of
 * the catalogue. Photo i belongs to album (i mod albums) + 1 of the new ones,
 * or to `bigAlbum` photos of one extra album first when given. Resolves with
 * { userId, albumIds }. With `dataUrls` the thumbnails are stored the older
 * way, as data URLs (for pages whose storage cannot hold Blobs). With `notes`
 * (a list of { date, people, location, event }) photo i gets note i mod the
 * list's length; `albumNames` names the new albums.
 */
export async function seedCatalogue(driver, { photos, albums = 0, bigAlbum = 0, bigAlbumName = '大相册', dataUrls = false, notes = null, albumNames = [] }) {
  const result = await driver.executeAsyncScript(
    `const [photoCount, albumCount, bigCount, bigName, asDataUrl, noteList, names, done] = arguments
     let answered = false
     const fail = (e) => { if (!answered) { answered = true; done({ error: String((e && (e.name + ': ' + e.message)) || e) }) } }
     const thumbs = []
     const colours = ['#e57373', '#64b5f6', '#81c784', '#ffd54f', '#ba68c8', '#4db6ac', '#ff8a65', '#90a4ae']
     const makeThumbs = async () => {
       for (const c of colours) {
         const canvas = document.createElement('canvas')
         canvas.width = 64
         canvas.height = 48
         const g = canvas.getContext('2d')
         g.fillStyle = c
         g.fillRect(0, 0, 64, 48)
         thumbs.push(asDataUrl ? canvas.toDataURL('image/jpeg', 0.7) : await new Promise((r) => canvas.toBlob(r, 'image/jpeg', 0.7)))
       }
     }
     const req = indexedDB.open('MoraVelDB2')
     req.onerror = () => fail(req.error)
     req.onsuccess = async () => {
       try {
         await makeThumbs()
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
           const thumb = thumbs[i % thumbs.length]
           const note = noteList ? noteList[i % noteList.length] : { date: i % 3 === 0 ? '2026-01-10' : '', location: '', people: i % 5 === 0 ? '张三' : '', event: '' }
           const put = photoStore.add({
             userId, name: 'IMG_' + String(i + 1).padStart(5, '0') + '.jpg', rawSize: 100000 + i, format: 'JPG',
             hash: '', original_path: '',
             ...(asDataUrl ? { url: thumb } : { thumb, thumbVersion: 3, thumbMaxEdge: 400, thumbMime: 'image/jpeg' }),
             date: note.date || '', location: note.location || '', people: note.people || '', event: note.event || '',
             albumIds: ids, isProcessed: false,
           })
           put.onerror = () => { firstError = firstError || put.error }
         }
         tx.oncomplete = () => { db.close(); done({ userId, albumIds }) }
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
