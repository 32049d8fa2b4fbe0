// Native picture work through the real program: the workshop's intake with
// its streamed results, display copies served from the derived cache, bytes
// stored into the library in one request, and the scope's refusals.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { createHash } from 'node:crypto'
import { mkdirSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import { freshHome, invokeHost, launch } from './harness.mjs'

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex')

describe('pixels made by the host', () => {
  let app
  let lib
  let photos
  before(async () => {
    app = await launch({ home: freshHome() })
    lib = join(app.home, '图库 pixels')
    photos = join(lib, 'incoming')
    await invokeHost(app.driver, 'prepare_data_root', { path: lib, createIfMissing: true, bind: true })
    mkdirSync(photos, { recursive: true })
    // 1200×800 turned by EXIF orientation 6: shown as 800×1200.
    execFileSync('convert', ['-size', '1200x800', 'gradient:red-blue', join(photos, 'turned.jpg')])
    execFileSync('exiftool', ['-overwrite_original', '-n', '-Orientation=6', join(photos, 'turned.jpg')])
    execFileSync('convert', ['-size', '300x200', 'xc:green', join(photos, 'small.png')])
    // Left half transparent, right half blue.
    execFileSync('convert', ['-size', '1200x600', 'xc:none', '-fill', '#2050e0', '-draw', 'rectangle 600,0 1199,599', join(photos, 'clear.png')])
    execFileSync('sh', ['-c', `echo 'not a picture' > '${join(photos, 'text.jpg')}'`])
  })
  after(async () => {
    await app?.quit()
  })

  test('workshop intake streams each photo with its tile and stage, refusing paths outside the scope', async () => {
    const paths = [join(photos, 'turned.jpg'), join(photos, 'small.png'), join(photos, 'text.jpg'), '/etc/passwd']
    const result = await app.driver.executeAsyncScript(
      `const [paths, done] = arguments
       const host = window.__MORAVEL_HOST__
       ;(async () => {
         const events = []
         let unlisten
         const finished = new Promise((resolve) => {
           host.listen('workshop-intake', (e) => {
             const p = e && e.payload !== undefined ? e.payload : e
             if (p.job !== 'j1') return
             events.push(p)
             if (p.done) resolve()
           }).then((u) => (unlisten = u))
         })
         const answer = await host.invoke('workshop_intake', { job: 'j1', paths })
         await finished
         unlisten && unlisten()
         const items = events.flatMap((e) => e.items).sort((a, b) => a.index - b.index)
         const fetched = []
         for (const item of items.filter((i) => i.ok)) {
           for (const url of [item.tile, item.stage]) {
             const res = await fetch(url)
             const blob = await res.blob()
             const bitmap = await createImageBitmap(blob)
             fetched.push({ url, status: res.status, type: res.headers.get('content-type'), w: bitmap.width, h: bitmap.height })
           }
         }
         done({ answer, doneEvents: events.filter((e) => e.done).length, lastDone: events[events.length - 1].done, items, fetched })
       })().catch((e) => done({ error: String(e) }))`,
      paths,
    )
    assert.equal(result.error, undefined)
    assert.deepEqual(result.answer, { job: 'j1', total: 4 })
    assert.equal(result.doneEvents, 1)
    assert.equal(result.lastDone, true)
    assert.deepEqual(
      result.items.map((i) => [i.index, i.ok]),
      [[0, true], [1, true], [2, false], [3, false]],
    )
    const [turned, small, text, outside] = result.items
    assert.equal(turned.hash, sha256(readFileSync(paths[0])))
    assert.deepEqual([turned.width, turned.height, turned.format], [800, 1200, 'jpeg'])
    assert.equal(turned.tile, `moravel://localhost/__derived/${turned.hash}-400.jpg`)
    assert.deepEqual([small.width, small.height, small.format], [300, 200, 'png'])
    assert.equal(text.error, '图片解码失败')
    assert.equal(outside.code, 'out_of_scope')
    const sizes = result.fetched.map((f) => [f.status, f.type, f.w, f.h])
    assert.deepEqual(sizes, [
      [200, 'image/jpeg', 267, 400],
      [200, 'image/jpeg', 800, 1200],
      [200, 'image/jpeg', 300, 200],
      [200, 'image/jpeg', 300, 200],
    ])
  })

  test('display copies are scaled, served, and refused outside the scope or with a wrong name', async () => {
    const path = join(photos, 'turned.jpg')
    const hash = sha256(readFileSync(path))
    const copy = await invokeHost(app.driver, 'display_copy', { path, hash, size: 600 })
    assert.deepEqual(copy, { url: `moravel://localhost/__derived/${hash}-600.jpg`, width: 400, height: 600 })
    await assert.rejects(invokeHost(app.driver, 'display_copy', { path: '/etc/hostname', hash, size: 600 }), /没有权限访问这个路径/)
    const statuses = await app.driver.executeAsyncScript(
      `const [urls, done] = arguments
       Promise.all(urls.map((u) => fetch(u).then((r) => r.status, () => 'failed'))).then(done)`,
      [copy.url, `moravel://localhost/__derived/${hash}-601.jpg`, 'moravel://localhost/__derived/..%2F..%2Fsettings.json'],
    )
    assert.deepEqual(statuses, [200, 404, 404])
  })

  test('an original that fits is shown as it is; a larger transparent PNG becomes a WebP that keeps its alpha', async () => {
    const small = join(photos, 'small.png')
    const original = await invokeHost(app.driver, 'display_copy', { path: small, hash: sha256(readFileSync(small)), size: 600 })
    assert.deepEqual(original, { original: true, width: 300, height: 200 })
    const clear = join(photos, 'clear.png')
    const hash = sha256(readFileSync(clear))
    const copy = await invokeHost(app.driver, 'display_copy', { path: clear, hash, size: 600 })
    assert.deepEqual(copy, { url: `moravel://localhost/__derived/${hash}-600.webp`, width: 600, height: 300 })
    const seen = await app.driver.executeAsyncScript(
      `const [url, done] = arguments
       ;(async () => {
         const res = await fetch(url)
         const bitmap = await createImageBitmap(await res.blob())
         const canvas = document.createElement('canvas')
         canvas.width = bitmap.width
         canvas.height = bitmap.height
         const ctx = canvas.getContext('2d')
         ctx.drawImage(bitmap, 0, 0)
         const at = (x, y) => [...ctx.getImageData(x, y, 1, 1).data]
         done({ type: res.headers.get('content-type'), w: bitmap.width, left: at(100, 150), right: at(500, 150) })
       })().catch((e) => done({ error: String(e) }))`,
      copy.url,
    )
    assert.equal(seen.error, undefined)
    assert.equal(seen.type, 'image/webp')
    assert.equal(seen.w, 600)
    assert.equal(seen.left[3], 0, 'the transparent half stays transparent')
    assert.equal(seen.right[3], 255)
    assert.ok(seen.right[2] > 180 && seen.right[0] < 80, JSON.stringify(seen.right))
  })

  test('bytes posted to the store land under their hash; a wrong hash or a library without a grant stores nothing', async () => {
    const bytes = [...readFileSync(join(photos, 'small.png'))]
    const hash = sha256(readFileSync(join(photos, 'small.png')))
    const result = await app.driver.executeAsyncScript(
      `const [lib, bytes, hash, done] = arguments
       const post = (q) => fetch('moravel://localhost/__store?' + q, { method: 'POST', body: new Uint8Array(bytes) })
         .then(async (r) => ({ status: r.status, body: await r.json() }))
       ;(async () => {
         const lib1 = 'library=' + encodeURIComponent(lib) + '&ext=png'
         const wrong = await post(lib1 + '&expect=' + '0'.repeat(64))
         const good = await post(lib1 + '&expect=' + hash)
         const elsewhere = await post('library=' + encodeURIComponent('/tmp') + '&ext=png')
         const intake = await fetch('moravel://localhost/__intake', { method: 'POST', body: new Uint8Array(bytes) }).then((r) => r.json())
         done({ wrong, good, elsewhere, intake })
       })().catch((e) => done({ error: String(e) }))`,
      lib,
      bytes,
      hash,
    )
    assert.equal(result.error, undefined)
    assert.equal(result.wrong.body.code, 'hash_mismatch')
    assert.equal(result.good.status, 200)
    assert.equal(result.good.body.ok, true)
    assert.equal(result.good.body.hash, hash)
    assert.equal(result.good.body.originalPath, `${hash.slice(0, 2)}/${hash}.png`)
    assert.ok(result.good.body.thumb.length > 100)
    assert.ok(readFileSync(join(lib, 'Originals', result.good.body.originalPath)).equals(readFileSync(join(photos, 'small.png'))))
    assert.equal(result.elsewhere.status, 403)
    assert.equal(result.elsewhere.body.ok, false)
    assert.equal(result.intake.ok, true)
    assert.equal(result.intake.index, 0)
    assert.equal(result.intake.hash, hash)
  })

  test('a body over 256 MiB is refused, and the next request is served', async () => {
    // The page hands the whole body over before the host sees the request:
    // on a busy machine that alone takes many seconds.
    await app.driver.manage().setTimeouts({ script: 180_000 })
    const result = await app.driver.executeAsyncScript(
      `const done = arguments[0]
       ;(async () => {
         // A JPEG's start and then segments a decoder passes over: the body
         // is read on until the cap (zeros stop at once, as no picture).
         const bytes = new Uint8Array(256 * 1024 * 1024 + 1)
         bytes.set([0xff, 0xd8])
         for (let at = 2; at + 4 <= bytes.length; at += 65537) bytes.set([0xff, 0xea, 0xff, 0xff], at)
         const big = await fetch('moravel://localhost/__intake', { method: 'POST', body: bytes })
         const bigBody = await big.json()
         const small = await fetch('moravel://localhost/__intake', { method: 'POST', body: new Uint8Array([1, 2, 3]) })
         done({ status: big.status, body: bigBody, next: await small.json() })
       })().catch((e) => done({ error: String(e) }))`,
    )
    assert.equal(result.error, undefined)
    assert.equal(result.status, 413)
    assert.deepEqual(result.body, { ok: false, error: '请求内容过大', code: 'refused' })
    assert.deepEqual(result.next, { ok: false, error: '图片解码失败', code: 'invalid_data', index: 0 })
  })
})
