// The catalogue store in the real WebKit: the library folder's marker written
// through the host, thumbnails decoded and encoded by the real engine (on the
// page and in the worker), and a thumbnail Blob kept across a restart.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { build } from 'vite'
import { freshHome, launch, repoRoot } from './harness.mjs'

/** Bundles one module of web/store into a single ES module text. */
async function bundle(entry) {
  const out = await build({
    configFile: false,
    root: repoRoot,
    logLevel: 'silent',
    // as in the page's own build (the store's thumbnail URLs are reactive through Vue)
    define: { 'process.env.NODE_ENV': JSON.stringify('production') },
    build: {
      write: false,
      minify: false,
      target: 'es2022',
      lib: { entry: join(repoRoot, entry), formats: ['es'], fileName: 'bundle' },
    },
  })
  const outputs = (Array.isArray(out) ? out : [out]).flatMap((o) => o.output)
  return outputs.find((o) => o.type === 'chunk' && o.isEntry).code
}

/** Loads the store bundle into the page as window.__store. */
async function loadStore(driver, code) {
  const res = await driver.executeAsyncScript(
    `const [code, done] = arguments
     import(URL.createObjectURL(new Blob([code], { type: 'text/javascript' })))
       .then((m) => { window.__store = m; done('ok') }, (e) => done(String(e)))`,
    code,
  )
  assert.equal(res, 'ok')
}

/** Runs an async function body in the page with `store` and `args`; returns its value or throws its message. */
async function inPage(driver, body, ...args) {
  const res = await driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1]
     const args = Array.from(arguments).slice(0, -1)
     const store = window.__store
     ;(async () => { ${body} })().then((value) => done({ value }), (e) => done({ error: String(e && e.message || e) }))`,
    ...args,
  )
  if ('error' in res) throw new Error(res.error)
  return res.value
}

// Page-side helper text: decode a Blob and describe it (size, pixel colours).
const DESCRIBE = `
  async function describe(blob) {
    const bmp = await createImageBitmap(blob)
    const c = new OffscreenCanvas(bmp.width, bmp.height)
    const ctx = c.getContext('2d')
    ctx.drawImage(bmp, 0, 0)
    const px = (x, y) => Array.from(ctx.getImageData(x, y, 1, 1).data)
    return { type: blob.type, width: bmp.width, height: bmp.height, centre: px(bmp.width >> 1, bmp.height >> 1), corner: px(1, 1) }
  }
  const b64 = (text) => Uint8Array.from(atob(text), (ch) => ch.charCodeAt(0))`

/** A JPEG of 300 × 200 pixels whose EXIF says "rotate 90° clockwise" (orientation 6). */
function rotatedJpeg(dir) {
  const file = join(dir, 'plain.jpg')
  execFileSync('convert', ['-size', '300x200', 'xc:red', '-strip', file])
  const jpeg = readFileSync(file)
  const exif = Buffer.from([
    0xff, 0xe1, 0x00, 0x22, 0x45, 0x78, 0x69, 0x66, 0x00, 0x00, 0x4d, 0x4d, 0x00, 0x2a, 0x00, 0x00, 0x00, 0x08,
    0x00, 0x01, 0x01, 0x12, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
  ])
  return Buffer.concat([jpeg.subarray(0, 2), exif, jpeg.subarray(2)])
}

/** A 100 × 100 PNG, transparent but for an opaque blue 10 × 10 corner. */
function transparentPng(dir) {
  const file = join(dir, 't.png')
  execFileSync('convert', ['-size', '100x100', 'xc:rgba(0,0,255,0)', '-fill', 'rgba(0,0,255,1)', '-draw', 'rectangle 0,0 9,9', `PNG32:${file}`])
  return readFileSync(file)
}

describe('the store in the real page', () => {
  let app
  let fixtures
  let storeCode

  before(async () => {
    fixtures = mkdtempSync(join(tmpdir(), 'moravel-store-'))
    storeCode = await bundle('web/store/index.ts')
    app = await launch()
    await loadStore(app.driver, storeCode)
  })

  after(async () => {
    // removing the temporary home can race the engine's last cache writes
    await app?.quit().catch(() => {})
    rmSync(fixtures, { recursive: true, force: true })
  })

  // First, while no library is bound in this run: later the host binds no other folder at all.
  test('a non-empty folder without a marker is refused with its message', async () => {
    const lib = join(fixtures, 'busy')
    mkdirSync(lib)
    writeFileSync(join(lib, 'notes.txt'), 'x')
    await assert.rejects(
      inPage(app.driver, `await store.openDataRoot({ path: args[0], createMarkerIfMissing: true })`, lib),
      { message: '这个文件夹不是空的，请选择空文件夹或已有的Moravel图库。' },
    )
    assert.deepEqual(readdirSync(lib), ['notes.txt'])
  })

  test('opening an empty folder writes the marker text and makes Originals', async () => {
    const lib = join(fixtures, 'empty-lib')
    mkdirSync(lib)
    const id = '0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9'
    const opened = await inPage(
      app.driver,
      `const o = await store.openDataRoot({ path: args[0], createMarkerIfMissing: true, expectedLibraryId: args[1] })
       return { root: o.root, markerCreated: o.markerCreated, libraryId: o.libraryId }`,
      lib,
      id,
    )
    assert.equal(opened.root, lib)
    assert.equal(opened.markerCreated, true)
    assert.equal(opened.libraryId, id)
    const text = readFileSync(join(lib, 'library.json'), 'utf8')
    const m = JSON.parse(text)
    assert.ok(Number.isSafeInteger(m.createdAt) && m.createdAt > 0 && m.updatedAt === m.createdAt)
    assert.equal(
      text,
      `{\n  "app": "moravel",\n  "kind": "photo-library",\n  "format": 1,\n  "libraryId": "${id}",\n` +
        `  "createdAt": ${m.createdAt},\n  "updatedAt": ${m.updatedAt}\n}\n`,
    )
    assert.deepEqual(readdirSync(lib).sort(), ['Originals', 'library.json'])
  })

  test('original copies go under their hash and come back byte for byte', async () => {
    // The library bound above: the host binds no second one in a run.
    const lib = join(fixtures, 'empty-lib')
    const bytes = rotatedJpeg(fixtures)
    const res = await inPage(
      app.driver,
      `const o = await store.openDataRoot({ path: args[0], createIfMissing: true, createMarkerIfMissing: true })
       store.activateDataRoot({ path: o.root, libraryId: o.libraryId })
       const bytes = Uint8Array.from(atob(args[1]), (ch) => ch.charCodeAt(0))
       const hash = await store.sha256Hex(bytes)
       const written = await store.writeOriginal({ hash, ext: 'JPEG', bytes })
       const rel = written.ok ? written.value : written.message
       const back = await store.readOriginal(rel)
       const wrong = await store.writeOriginal({ hash: hash.replace(/^./, (c) => (c === '0' ? '1' : '0')), ext: 'jpg', bytes })
       const refused = wrong.ok ? '' : wrong.message
       return { rel, hash, same: !!back && back.length === bytes.length && back.every((b, i) => b === bytes[i]), refused }`,
      lib,
      bytes.toString('base64'),
    )
    assert.equal(res.rel, `${res.hash.slice(0, 2)}/${res.hash}.jpg`)
    assert.equal(res.same, true)
    assert.match(res.refused, /^原图写入失败（.+）：原图内容与校验值不一致$/)
    assert.deepEqual(readdirSync(join(lib, 'Originals', res.hash.slice(0, 2))), [`${res.hash}.jpg`])

    // a copy cut short (a crash while writing) is replaced by the next write of the same photo
    const stored = join(lib, 'Originals', res.hash.slice(0, 2), `${res.hash}.jpg`)
    writeFileSync(stored, bytes.subarray(0, 100))
    const again = await inPage(
      app.driver,
      `const bytes = Uint8Array.from(atob(args[0]), (ch) => ch.charCodeAt(0))
       const written = await store.writeOriginal({ hash: args[1], ext: 'jpg', bytes })
       return written.ok ? written.value : written.message`,
      bytes.toString('base64'),
      res.hash,
    )
    assert.equal(again, res.rel)
    assert.ok(readFileSync(stored).equals(bytes))
    assert.deepEqual(readdirSync(join(lib, 'Originals', res.hash.slice(0, 2))), [`${res.hash}.jpg`])
  })

  for (const where of ['page', 'worker']) {
    test(`thumbnails made in the ${where}: EXIF orientation, white under transparency, 400 px`, async () => {
      const made = await inPage(
        app.driver,
        `${DESCRIBE}
         let make
         if (args[2] === 'worker') {
           // the worker file exactly as the page ships it
           const entry = document.querySelector('script[type="module"][src]').src
           const name = (await (await fetch(entry)).text()).match(/thumbWorker-[\\w-]+\\.js/)[0]
           const w = new Worker(new URL(name, entry), { type: 'module' })
           let n = 0
           make = (blob) => new Promise((resolve, reject) => {
             const id = ++n
             w.onmessage = (ev) => ('error' in ev.data ? reject(new Error(ev.data.error)) : resolve(ev.data.result))
             w.onerror = (ev) => reject(new Error('worker failed: ' + ev.message))
             w.postMessage({ id, job: { blob, opts: { maxEdge: 400, quality: 0.7, mime: 'image/jpeg' } } })
           })
         } else {
           make = async (blob) => store.makeThumbnailFromBytes(new Uint8Array(await blob.arrayBuffer()), blob.type)
         }
         const rotated = await describe(await make(new Blob([b64(args[0])], { type: 'image/jpeg' })))
         const transparent = await describe(await make(new Blob([b64(args[1])], { type: 'image/png' })))
         return { rotated, transparent }`,
        rotatedJpeg(fixtures).toString('base64'),
        transparentPng(fixtures).toString('base64'),
        where,
      )
      // 300 × 200 turned upright is 200 × 300: a portrait thumbnail, not enlarged
      assert.deepEqual([made.rotated.width, made.rotated.height], [200, 300])
      assert.equal(made.rotated.type, 'image/jpeg')
      assert.equal(made.transparent.type, 'image/jpeg')
      const [r, g, b] = made.transparent.centre
      assert.ok(r > 245 && g > 245 && b > 245, `centre should be white, got ${made.transparent.centre}`)
      const [cr, cg, cb] = made.transparent.corner
      assert.ok(cb > 200 && cr < 60 && cg < 60, `corner should stay blue, got ${made.transparent.corner}`)
    })
  }

  test('a large photo gets a 400 px thumbnail', async () => {
    const file = join(fixtures, 'big.jpg')
    execFileSync('convert', ['-size', '4000x3000', 'gradient:red-blue', file])
    const made = await inPage(
      app.driver,
      `${DESCRIBE}
       return describe(await store.makeThumbnailFromBytes(b64(args[0]), 'image/jpeg'))`,
      readFileSync(file).toString('base64'),
    )
    assert.deepEqual([made.width, made.height], [400, 300])
  })
})

describe('a stored thumbnail after a restart', () => {
  test('is still shown', async () => {
    const home = freshHome()
    const keep = { ...home, cleanup: () => {} }
    const code = await bundle('web/store/index.ts')
    const fixtures = mkdtempSync(join(tmpdir(), 'moravel-restart-'))
    try {
      const first = await launch({ home: keep })
      let id
      try {
        await loadStore(first.driver, code)
        id = await inPage(
          first.driver,
          `const png = Uint8Array.from(atob(args[0]), (ch) => ch.charCodeAt(0))
           const thumb = await store.makeThumbnailFromBytes(png, 'image/png')
           return store.appDb.photos.add({ userId: 1, name: 't.png', ...store.makeThumbFields(thumb), albumIds: [] })`,
          transparentPng(fixtures).toString('base64'),
        )
      } finally {
        await first.quit().catch(() => {})
      }
      const second = await launch({ home })
      try {
        await loadStore(second.driver, code)
        const shown = await inPage(
          second.driver,
          `const rec = await store.appDb.photos.get(args[0])
           const img = new Image()
           img.src = store.thumbUrlOf(rec)
           await img.decode()
           return { width: img.naturalWidth, height: img.naturalHeight, version: rec.thumbVersion, mime: rec.thumbMime }`,
          id,
        )
        assert.deepEqual(shown, { width: 100, height: 100, version: 3, mime: 'image/jpeg' })
      } finally {
        await second.quit().catch(() => {})
      }
    } finally {
      rmSync(fixtures, { recursive: true, force: true })
      rmSync(home.home, { recursive: true, force: true, maxRetries: 5 })
    }
  })
})
