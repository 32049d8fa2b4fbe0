// Importing a whole folder through the real program: the scan walks
// sub-folders, survives a link loop and a named pipe, takes upper-case
// extensions, and every stored original is named by the SHA-256 of its bytes.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { createHash } from 'node:crypto'
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, symlinkSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { By } from 'selenium-webdriver'
import { invokeHost, launch, mountTmpfs, poll, screenshot, startWindowManager, waitFor, xdotool } from './harness.mjs'
import { answerFilesDialog, answerFolderDialog, chooseImportEntry, findNativeDialog, nativeDialogOpen, pointerClick, setUpLibraryAndAccount, storedOriginals } from './import-helpers.mjs'
import { storedThumbsScript } from './browse-helpers.mjs'

const bodyText = (driver) => driver.executeScript('return document.body.innerText')

function makeImage(file, colour) {
  execFileSync('convert', ['-size', '64x48', `xc:${colour}`, file])
}

/** RGB at each point of the picture in `css`, drawn at its own size; null until it has loaded. */
const pixelsOf = (driver, css, points) =>
  driver.executeScript(
    `const img = document.querySelector(arguments[0])
     if (!img || !img.complete || !img.naturalWidth) return null
     const c = document.createElement('canvas')
     c.width = img.naturalWidth
     c.height = img.naturalHeight
     const ctx = c.getContext('2d')
     ctx.drawImage(img, 0, 0)
     return arguments[1].map(([x, y]) => [...ctx.getImageData(x, y, 1, 1).data].slice(0, 3))`,
    css,
    points,
  )

/**
 * An RGB colour profile as a camera or an editor embeds one: ROMM (ProPhoto)
 * primaries, the D50 white, gamma 1.8; far wider than sRGB.
 */
function rommProfile() {
  const s15 = (v) => {
    const b = Buffer.alloc(4)
    b.writeInt32BE(Math.round(v * 65536))
    return b
  }
  const xyz = (x, y, z) => Buffer.concat([Buffer.from('XYZ \0\0\0\0'), s15(x), s15(y), s15(z)])
  const curve = Buffer.concat([Buffer.from('curv\0\0\0\0'), Buffer.from([0, 0, 0, 1, 0x01, 0xcd, 0, 0])])
  const text = 'ROMM RGB'
  const desc = Buffer.concat([
    Buffer.from('desc\0\0\0\0'),
    Buffer.from([0, 0, 0, text.length + 1]),
    Buffer.from(text + '\0'),
    Buffer.alloc(4 + 4 + 2 + 1 + 67),
  ])
  const tags = [
    ['desc', desc],
    ['wtpt', xyz(0.9642, 1, 0.8249)],
    ['rXYZ', xyz(0.7977, 0.288, 0)],
    ['gXYZ', xyz(0.1352, 0.7119, 0)],
    ['bXYZ', xyz(0.0313, 0.0001, 0.8249)],
    ['rTRC', curve],
    ['gTRC', curve],
    ['bTRC', curve],
  ]
  let offset = 128 + 4 + tags.length * 12
  const table = []
  const data = []
  for (const [sig, body] of tags) {
    const padded = Buffer.concat([body, Buffer.alloc((4 - (body.length % 4)) % 4)])
    const entry = Buffer.alloc(12)
    entry.write(sig, 0, 'latin1')
    entry.writeUInt32BE(offset, 4)
    entry.writeUInt32BE(body.length, 8)
    table.push(entry)
    data.push(padded)
    offset += padded.length
  }
  const header = Buffer.alloc(128)
  header.writeUInt32BE(offset, 0)
  header.writeUInt32BE(0x02100000, 8)
  header.write('mntrRGB XYZ ', 12, 'latin1')
  header.write('acsp', 36, 'latin1')
  s15(0.9642).copy(header, 68)
  s15(1).copy(header, 72)
  s15(0.8249).copy(header, 76)
  const count = Buffer.alloc(4)
  count.writeUInt32BE(tags.length)
  return Buffer.concat([header, count, ...table, ...data])
}

const classifyText = (driver) => driver.findElement(By.css('.imp-classify')).getText()

/** Imports the folder `dir` without putting it in an album: its count line, then the toast that ends it. */
async function importFolderWithoutAlbum({ driver, env, proc }, dir, countLine, toast) {
  await chooseImportEntry(driver, '选择整个文件夹')
  await answerFolderDialog(proc.pid(), dir, env)
  await waitFor(driver, '.imp-classify', 60_000)
  assert.match(await classifyText(driver), countLine)
  await driver.findElement(By.css('.imp-classify .imp-actions .btn:not(.btn-primary)')).click()
  await poll(async () => toast.test(await bodyText(driver)), { what: 'the skip toast' })
}

describe('importing a folder', () => {
  let app
  let stopWm
  let work
  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'moravel-import-'))
    const photos = join(work, 'photos')
    mkdirSync(join(photos, 'sub', 'deeper'), { recursive: true })
    makeImage(join(photos, 'top.png'), 'red')
    makeImage(join(photos, 'UPPER.JPG'), 'green')
    makeImage(join(photos, 'sub', 'inner.jpg'), 'blue')
    makeImage(join(photos, 'sub', 'deeper', 'deep.gif'), 'orange')
    // The same bytes as top.png (ImageMagick stamps the time into each PNG it writes).
    copyFileSync(join(photos, 'top.png'), join(photos, 'sub', 'same-as-top.png'))
    writeFileSync(join(photos, 'notes.txt'), 'not an image')
    symlinkSync('..', join(photos, 'sub', 'loop'))
    execFileSync('mkfifo', [join(photos, 'x.jpg')])
    stopWm = await startWindowManager()
    app = await launch()
  })
  after(async () => {
    await app?.quit()
    await stopWm?.()
    if (work) rmSync(work, { recursive: true, force: true })
  })

  test('finds the images, skips the pipe, ends the loop and stores originals by hash', async () => {
    const { driver, env, proc } = app
    const library = join(work, 'library')
    await setUpLibraryAndAccount(driver, library)
    await chooseImportEntry(driver, '选择整个文件夹')
    await answerFolderDialog(proc.pid(), join(work, 'photos'), env)

    await waitFor(driver, '.imp-classify', 60_000)
    const countLine = await driver.findElement(By.css('.imp-classify .imp-line')).getText()
    assert.match(countLine, /本次共 4 张：新增 4 张/)
    assert.match(await classifyText(driver), /同一批里有 1 张内容重复/)
    await screenshot(driver, 'import-classify')

    // "+ 新建相册" opens the create-album dialog; the album made there is ticked here.
    await driver.findElement(By.css('.imp-classify .imp-btn.is-link')).click()
    const name = await waitFor(driver, 'form[aria-label="新建相册"] input[type="text"]')
    await name.sendKeys('旅行')
    await driver.findElement(By.css('form[aria-label="新建相册"] button[type="submit"]')).click()
    await poll(async () => (await driver.findElements(By.css('.imp-classify .album-check-item.is-active'))).length === 1, {
      what: 'the new album ticked in the classify dialog',
    })
    await driver.findElement(By.css('.imp-classify .btn-primary')).click()

    const result = await waitFor(driver, '.imp-result')
    const text = await result.getText()
    assert.match(text, /新增到Moravel总库：4 张 （已加入相册「旅行」）/)
    assert.match(text, /同一批里内容重复、已只收一次：1 张/)
    await screenshot(driver, 'import-result')
    await driver.findElement(By.css('.imp-result .btn-primary')).click()

    const originals = storedOriginals(library)
    assert.equal(originals.length, 4)
    for (const { shard, name: file, digest } of originals) {
      assert.equal(file.replace(/\.[a-z0-9]+$/, ''), digest, `${file} holds other bytes`)
      assert.equal(shard, digest.slice(0, 2))
    }
  })

  test('the import menu closes as soon as one of its entries starts its flow', async () => {
    const { driver, env, proc } = app
    const menuShown = () => driver.executeScript('return document.querySelector(".header-import .gd-import-menu") !== null')
    for (const [entry, native] of [['选择照片文件', true], ['选择整个文件夹', true], ['从相册导入', false]]) {
      await pointerClick(app, await waitFor(driver, '.header-import .gd-import-btn'))
      await waitFor(driver, '.header-import .gd-import-menu')
      const item = await driver.findElement(By.xpath(`//*[contains(@class,"gd-import-menu")]//button[starts-with(normalize-space(.), "${entry}")]`))
      await pointerClick(app, item)
      if (native) {
        const dialog = await findNativeDialog(proc.pid(), env)
        assert.equal(await menuShown(), false, `the menu stays open behind the dialog of ${entry}`)
        await xdotool(['windowactivate', '--sync', dialog], env).catch(() => {})
        await xdotool(['key', '--clearmodifiers', 'Escape'], env)
        await poll(async () => !(await nativeDialogOpen(proc.pid(), dialog, env)), { what: `the dialog of ${entry} to close` })
      } else {
        await waitFor(driver, '.picker')
        assert.equal(await menuShown(), false, `the menu stays open behind the picker of ${entry}`)
        await driver.findElement(By.css('.picker-foot .browse-btn:not(.is-primary)')).click()
        await poll(async () => (await driver.findElements(By.css('.picker'))).length === 0, { what: 'the picker to close' })
      }
      assert.equal(await menuShown(), false, `the menu reopened after ${entry}`)
    }
  })

  test('the imported folder stays the user\'s: the page cannot remove or change its files', async () => {
    const { driver } = app
    const source = join(work, 'photos', 'top.png')
    await assert.rejects(invokeHost(driver, 'plugin:fs|remove', { path: source }), /只允许读取/)
    const status = await driver.executeAsyncScript(
      `const [path, done] = arguments
       const url = 'moravel://localhost/__fs/' + path.split('/').filter(Boolean).map(encodeURIComponent).join('/')
       fetch(url, { method: 'POST', body: new Uint8Array([1, 2, 3]) }).then((r) => done(r.status), (e) => done(String(e)))`,
      source,
    )
    assert.equal(status, 403)
    assert.ok(existsSync(source))
    assert.notEqual(statSync(source).size, 3)
  })

  test('the same folder again is recognised as already in the library', async () => {
    const { driver, env, proc } = app
    await chooseImportEntry(driver, '选择整个文件夹')
    await answerFolderDialog(proc.pid(), join(work, 'photos'), env)
    await waitFor(driver, '.imp-classify', 60_000)
    const text = await classifyText(driver)
    assert.match(text, /这些照片已在Moravel总库里/)
    assert.match(text, /本次共 4 张：总库已有 4 张/)
    assert.match(text, /跳过，不加入相册/)
    await driver.findElement(By.css('.imp-classify .album-check-item input')).click()
    await driver.findElement(By.css('.imp-classify .btn-primary')).click()
    const result = await waitFor(driver, '.imp-result')
    assert.match(await result.getText(), /本来就在相册「旅行」里、已自动跳过：4 张/)
    await driver.findElement(By.css('.imp-result .btn-primary')).click()
    await poll(async () => /总收录\s*4\s*张照片/.test(await bodyText(driver)), { what: 'the library total of 4' })
    assert.equal(storedOriginals(join(work, 'library')).length, 4)
  })

  test('photos picked from the library go through the classify dialog', async () => {
    const { driver } = app
    await chooseImportEntry(driver, '从相册导入')
    const tile = await waitFor(driver, '.picker .picker-tile')
    assert.match(await driver.findElement(By.css('.picker-hint')).getText(), /下一步再选择要加入的相册/)
    await tile.click()
    await driver.findElement(By.css('.picker-foot .is-primary')).click()
    await waitFor(driver, '.imp-classify')
    const text = await classifyText(driver)
    assert.match(text, /这些照片已在Moravel总库里/)
    assert.match(text, /本次共 1 张：总库已有 1 张/)
    await driver.findElement(By.css('.imp-classify .imp-actions .btn:not(.btn-primary)')).click()
    await poll(async () => /1 张未加入相册/.test(await bodyText(driver)), { what: 'the skip toast' })
  })

  test('importing into an open album asks about the photos already in the library', async () => {
    const { driver, env, proc } = app
    await driver.findElement(By.css('.album-card:not(.is-create)')).click()
    // The album view renders while it loads: click its menu once it has settled.
    await poll(
      async () => {
        try {
          const button = await driver.findElement(By.css('.album-actions .gd-import-btn'))
          if (!(await button.isDisplayed())) return false
          await button.click()
          const item = await driver.findElement(By.xpath("//div[contains(@class,'album-actions')]//button[contains(., '选择整个文件夹')]"))
          await item.click()
          return true
        } catch {
          return false
        }
      },
      { what: 'the album view import menu' },
    )
    await answerFolderDialog(proc.pid(), join(work, 'photos'), env)
    const prompt = await waitFor(driver, '.imp-duplicates', 60_000)
    // it fades in: its text reads once it is shown
    await poll(async () => /检测到 4 张重复照片/.test(await prompt.getText()), { what: 'the duplicates prompt' })
    await screenshot(driver, 'import-duplicates')
    await driver.findElement(By.css('.imp-duplicates .btn-primary')).click()
    await poll(async () => /这些照片已经在当前相册中/.test(await bodyText(driver)), { what: 'the duplicates toast' })
  })

  test('thirty picked files go into an album, and picked again they are already in the library', async () => {
    const { driver, env, proc } = app
    const many = join(work, 'many')
    mkdirSync(many)
    for (let i = 0; i < 30; i += 1) makeImage(join(many, `p${i}.${i % 2 ? 'PNG' : 'jpg'}`), `rgb(${i * 8},${255 - i * 8},${(i * 37) % 256})`)
    writeFileSync(join(many, 'readme.txt'), 'not an image')
    await driver.findElement(By.css('.album-close')).click()

    await chooseImportEntry(driver, '选择照片文件')
    await answerFilesDialog(proc.pid(), many, env)
    await waitFor(driver, '.imp-classify', 60_000)
    assert.match(await classifyText(driver), /本次共 30 张：新增 30 张/)
    await driver.findElement(By.css('.imp-classify .album-check-item input')).click()
    await driver.findElement(By.css('.imp-classify .btn-primary')).click()
    const result = await waitFor(driver, '.imp-result')
    assert.match(await result.getText(), /新增到Moravel总库：30 张 （已加入相册「旅行」）/)
    await driver.findElement(By.css('.imp-result .btn-primary')).click()

    await chooseImportEntry(driver, '选择照片文件')
    await answerFilesDialog(proc.pid(), many, env)
    await waitFor(driver, '.imp-classify', 60_000)
    assert.match(await classifyText(driver), /本次共 30 张：总库已有 30 张/)
    await driver.findElement(By.css('.imp-classify .imp-actions .btn:not(.btn-primary)')).click()
    await poll(async () => /30 张未加入相册/.test(await bodyText(driver)), { what: 'the skip toast' })

    const originals = storedOriginals(join(work, 'library'))
    assert.equal(originals.length, 34)
    for (const { name: file, digest } of originals) assert.equal(file.replace(/\.[a-z0-9]+$/, ''), digest)
  })

  test('a turned photo gets an upright thumbnail; text named .jpg fails and leaves no copy behind', async () => {
    const { driver } = app
    const dir = join(work, 'turned')
    mkdirSync(dir)
    // 300 × 200 whose EXIF says "turn 90° clockwise to show" (orientation 6)
    execFileSync('convert', ['-size', '300x200', 'xc:purple', '-strip', join(dir, 'plain.jpg')])
    const jpeg = readFileSync(join(dir, 'plain.jpg'))
    rmSync(join(dir, 'plain.jpg'))
    const exif = Buffer.from([
      0xff, 0xe1, 0x00, 0x22, 0x45, 0x78, 0x69, 0x66, 0x00, 0x00, 0x4d, 0x4d, 0x00, 0x2a, 0x00, 0x00, 0x00, 0x08,
      0x00, 0x01, 0x01, 0x12, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    ])
    writeFileSync(join(dir, 'turned.jpg'), Buffer.concat([jpeg.subarray(0, 2), exif, jpeg.subarray(2)]))
    writeFileSync(join(dir, 'fake.jpg'), 'only text, named like a photo')

    await importFolderWithoutAlbum(app, dir, /本次共 1 张：新增 1 张/, /1 张读取失败、已跳过/)

    const size = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1]
      ${storedThumbsScript}
      const open = indexedDB.open('MoraVelDB2')
      open.onerror = () => done({ error: String(open.error) })
      open.onsuccess = () => {
        const all = open.result.transaction('photos').objectStore('photos').getAll()
        all.onerror = () => done({ error: String(all.error) })
        all.onsuccess = async () => {
          const record = all.result.find((r) => r.name === 'turned.jpg')
          if (!record) return done({ error: 'no record' })
          const thumb = record.thumb || (await storedThumbs()).get(record.id)
          const bitmap = await createImageBitmap(thumb)
          done({ width: bitmap.width, height: bitmap.height, type: thumb.type, mime: record.thumbMime })
        }
      }`)
    assert.deepEqual(size, { width: 200, height: 300, type: 'image/jpeg', mime: 'image/jpeg' })

    const originals = storedOriginals(join(work, 'library'))
    assert.equal(originals.length, 35)
    for (const { name: file, digest } of originals) assert.equal(file.replace(/\.[a-z0-9]+$/, ''), digest)
  })

  test('a photo whose file name is not UTF-8 (café.jpg in Latin-1) is imported', async () => {
    const { driver } = app
    const latin = join(work, 'latin')
    mkdirSync(latin)
    makeImage(join(work, 'cafe-source.jpg'), 'purple')
    const bytes = readFileSync(join(work, 'cafe-source.jpg'))
    writeFileSync(Buffer.concat([Buffer.from(`${latin}/caf`), Buffer.from([0xe9]), Buffer.from('.jpg')]), bytes)
    const before = storedOriginals(join(work, 'library')).length

    await importFolderWithoutAlbum(app, latin, /本次共 1 张：新增 1 张/, /已存入Moravel总库 1 张/)

    const originals = storedOriginals(join(work, 'library'))
    assert.equal(originals.length, before + 1)
    const digest = createHash('sha256').update(bytes).digest('hex')
    assert.ok(originals.some((o) => o.digest === digest))
    const names = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1]
      const open = indexedDB.open('MoraVelDB2')
      open.onerror = () => done([String(open.error)])
      open.onsuccess = () => {
        const all = open.result.transaction('photos').objectStore('photos').getAll()
        all.onerror = () => done([String(all.error)])
        all.onsuccess = () => done(all.result.map((r) => r.name))
      }`)
    assert.ok(names.includes('café.jpg'), 'the photo keeps a readable name')
  })

  test('animations come in; a few hundred bytes whose frames would fill gigabytes are skipped as unreadable', async () => {
    const dir = join(work, 'moving')
    mkdirSync(dir)
    execFileSync('convert', ['-delay', '10', '-size', '32x24', 'xc:red', 'xc:blue', join(dir, 'blink.webp')])
    execFileSync('convert', ['-delay', '10', '-size', '32x24', 'xc:green', 'xc:blue', join(dir, 'blink.gif')])
    // A 10000 × 10000 canvas and frames of one pixel each.
    const le = (v, n) => Buffer.from(Array.from({ length: n }, (_, i) => Math.floor(v / 256 ** i) % 256))
    const chunk = (fourcc, payload) => Buffer.concat([Buffer.from(fourcc), le(payload.length, 4), payload, Buffer.alloc(payload.length % 2)])
    execFileSync('convert', ['-size', '1x1', 'xc:red', join(work, 'dot.webp')])
    const dot = readFileSync(join(work, 'dot.webp')).subarray(12) // its chunks
    const frame = chunk('ANMF', Buffer.concat([le(0, 12), le(100, 3), Buffer.alloc(1), dot]))
    const webp = Buffer.concat([
      chunk('VP8X', Buffer.concat([Buffer.from([2, 0, 0, 0]), le(9999, 3), le(9999, 3)])),
      chunk('ANIM', le(0xffffffff, 6)),
      ...Array(40).fill(frame),
    ])
    const bombs = {
      'bomb.webp': Buffer.concat([Buffer.from('RIFF'), le(webp.length + 4, 4), Buffer.from('WEBP'), webp]),
      'bomb.gif': Buffer.concat([
        Buffer.from('GIF89a'), le(10000, 2), le(10000, 2), Buffer.from([0x80, 0, 0, 255, 255, 255, 0, 0, 0]),
        ...Array(40).fill(Buffer.from([0x21, 0xf9, 4, 0, 10, 0, 0, 0, 0x2c, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 1, 0])),
        Buffer.from(';'),
      ]),
    }
    for (const [name, bytes] of Object.entries(bombs)) writeFileSync(join(dir, name), bytes)
    const before = storedOriginals(join(work, 'library')).length

    await importFolderWithoutAlbum(app, dir, /本次共 2 张：新增 2 张/, /2 张读取失败、已跳过/)

    const originals = storedOriginals(join(work, 'library'))
    assert.equal(originals.length, before + 2)
    for (const bytes of Object.values(bombs)) {
      const digest = createHash('sha256').update(bytes).digest('hex')
      assert.ok(!originals.some((o) => o.digest === digest), 'no copy of a refused picture')
    }
  })

  test('a wide-gamut photo\'s tile has the colours of its lightbox picture; files without their picture are unreadable', async () => {
    const { driver } = app
    const dir = join(work, 'colour')
    mkdirSync(dir)
    // Three bands whose numbers, read in ROMM RGB, are about pure red, green
    // and blue; read as if sRGB they are brick, lime and violet.
    writeFileSync(join(work, 'romm.icc'), rommProfile())
    execFileSync('convert', [
      '-size', '100x100', 'xc:rgb(179,70,27)', 'xc:rgb(137,237,79)', 'xc:rgb(86,35,234)', '+append',
      '-quality', '95', '-profile', join(work, 'romm.icc'), join(dir, 'wide.jpg'),
    ])
    // The first 300 bytes of a PNG: its header and no picture.
    execFileSync('convert', ['-size', '200x200', 'plasma:', join(work, 'whole.png')])
    writeFileSync(join(dir, 'header.png'), readFileSync(join(work, 'whole.png')).subarray(0, 300))
    // A 12-megapixel JPEG cut off after 40 KB.
    execFileSync('convert', ['-size', '4000x3000', 'gradient:red-blue', '-attenuate', '0.3', '+noise', 'Uniform', join(work, 'whole.jpg')])
    writeFileSync(join(dir, 'cut.jpg'), readFileSync(join(work, 'whole.jpg')).subarray(0, 40 * 1024))

    const before = storedOriginals(join(work, 'library')).length

    await importFolderWithoutAlbum(app, dir, /本次共 1 张：新增 1 张/, /2 张读取失败、已跳过/)
    assert.equal(storedOriginals(join(work, 'library')).length, before + 1, 'only the whole photo is stored')

    await (await waitFor(driver, '.home-dashboard .library-card')).click()
    let id = null
    await poll(async () => (id = await driver.executeScript(`return [...document.querySelectorAll('.photo-tile')]
      .find((t) => t.querySelector('.tile-name')?.textContent === 'wide.jpg')?.dataset.photoId ?? null`)) !== null, {
      what: 'the tile of wide.jpg',
    })
    const tile = await driver.findElement(By.css(`.photo-tile[data-photo-id="${id}"]`))
    await driver.executeScript('arguments[0].scrollIntoView({ block: "center" })', tile)
    const bands = [[50, 50], [150, 50], [250, 50]]
    let inTile = null
    await poll(async () => (inTile = await pixelsOf(driver, `.photo-tile[data-photo-id="${id}"] .tile-image img`, bands)) !== null, {
      what: 'the tile',
    })
    await driver.actions({ async: true }).doubleClick(tile).perform()
    await poll(async () => (await driver.executeScript(`return document.querySelector('.lb-bottom .file-name')?.textContent`)) === 'wide.jpg', {
      what: 'the lightbox on the photo',
    })
    let inLightbox = null
    await poll(async () => (inLightbox = await pixelsOf(driver, '.lb-img:not(.is-pending):not(.is-light)', bands)) !== null, {
      what: 'the lightbox picture',
    })
    await screenshot(driver, 'import-wide-gamut-lightbox')
    const off = Math.max(...inTile.flatMap((rgb, i) => rgb.map((v, c) => Math.abs(v - inLightbox[i][c]))))
    assert.ok(off <= 8, `the tile ${JSON.stringify(inTile)} against the lightbox ${JSON.stringify(inLightbox)}`)
    // And both are the photo's own colours, not its numbers read as sRGB.
    assert.ok(inTile[0][0] > 230 && inTile[0][1] < 40, `red reads ${inTile[0]}`)
  })
})

describe('importing onto a full disk', () => {
  let app
  let stopWm
  let work
  let small = ''
  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'moravel-import-full-'))
    mkdirSync(join(work, 'photos'))
    const colours = ['red', 'green', 'blue', 'orange', 'purple', 'yellow', 'cyan', 'pink']
    colours.forEach((c, i) => makeImage(join(work, 'photos', `p${i}.png`), c))
    stopWm = await startWindowManager()
    app = await launch()
  })
  after(async () => {
    await app?.quit()
    if (small) execFileSync('umount', [small])
    await stopWm?.()
    if (work) rmSync(work, { recursive: true, force: true })
  })

  test('says first how many originals were not stored and why, and shows no success', async (t) => {
    const { driver, env, proc } = app
    const mountPoint = join(work, 'small')
    mkdirSync(mountPoint)
    if (!mountTmpfs(t, mountPoint, 'size=1m')) return
    small = mountPoint
    const library = join(small, 'library')
    await setUpLibraryAndAccount(driver, library)
    // The library's marker is written; now the disk fills up.
    try {
      writeFileSync(join(small, 'filler'), Buffer.alloc(2 * 1024 * 1024))
    } catch (e) {
      assert.equal(e.code, 'ENOSPC')
    }
    await chooseImportEntry(driver, '选择整个文件夹')
    await answerFolderDialog(proc.pid(), join(work, 'photos'), env)

    const dialog = await waitFor(driver, '.imp-classify', 60_000)
    const first = await driver.findElement(By.css('.imp-classify .imp-dialog > :first-child'))
    assert.match(await first.getText(), /^有 8 张原图没能存入（原因：.*磁盘空间不足.*），这些照片暂时只有缩略图，请先保留原文件$/)
    const text = await dialog.getText()
    assert.match(text, /原图没能存入Moravel总库/)
    assert.doesNotMatch(text, /照片导入成功/)
    await screenshot(driver, 'import-full-disk-classify')
    // Nothing was said under the dialog's backdrop.
    assert.deepEqual(await driver.findElements(By.css('.toast, .global-toast')), [])

    await driver.findElement(By.css('.imp-classify .imp-actions .btn:not(.btn-primary)')).click()
    await poll(async () => /有 8 张原图没能存入（原因：.*磁盘空间不足.*；8 张只存入了缩略图/.test(await bodyText(driver)), {
      what: 'the skip toast naming the originals first',
    })
    await screenshot(driver, 'import-full-disk-toast')
    assert.equal(storedOriginals(library).length, 0)
  })
})
