// Backup and restore through the real program: a package that survives the
// round trip byte for byte, packages that are damaged or crafted and cannot
// change the library, cancels that leave nothing or a consistent partial
// import, and a backup onto a full disk.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { createHash, randomBytes } from 'node:crypto'
import { cpSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statfsSync, symlinkSync, unlinkSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { By } from 'selenium-webdriver'
import { launch, mountTmpfs, poll, screenshot, startWindowManager } from './harness.mjs'
import { setUpLibraryAndAccount, storedOriginals } from './import-helpers.mjs'
import { makePicture, setAvatar } from './user-centre-helpers.mjs'
import {
  filesWithHashes,
  nextToast,
  overlayShown,
  packagesIn,
  readAccount,
  recordToasts,
  seedThumbOnly,
  seedWithOriginals,
  startBackup,
  startRestore,
  switchToNewAccount,
} from './backup-helpers.mjs'

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex')
const NOTES = [
  { date: '2024-05-01', location: '杭州', people: '张三', event: '春游' },
  { date: '2023-12-24', location: '', people: '李四、王五', event: '' },
]

/** Writes index.json anew and gives the manifest its new size and digest, as a careful forger would. */
function rewriteIndex(pkg, change) {
  const index = JSON.parse(readFileSync(join(pkg, 'index.json'), 'utf8'))
  change(index)
  const text = JSON.stringify(index, null, 2)
  writeFileSync(join(pkg, 'index.json'), text)
  const manifest = JSON.parse(readFileSync(join(pkg, 'manifest.json'), 'utf8'))
  manifest.index.bytes = Buffer.byteLength(text)
  manifest.index.sha256 = sha256(Buffer.from(text))
  writeFileSync(join(pkg, 'manifest.json'), JSON.stringify(manifest, null, 2))
}

describe('backup and restore', () => {
  let app
  let stopWm
  let work
  let library
  let target
  let pkg
  let seeded
  let photoFiles
  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'moravel-backup-'))
    library = join(work, 'library')
    target = join(work, 'target')
    mkdirSync(target)
    stopWm = await startWindowManager()
    app = await launch()
  })
  after(async () => {
    await app?.quit()
    await stopWm?.()
    if (work) rmSync(work, { recursive: true, force: true })
  })

  test('a backup writes a complete package whose originals are named by their bytes', async () => {
    const { driver } = app
    await setUpLibraryAndAccount(driver, library)
    await recordToasts(driver)
    const incoming = join(library, 'incoming')
    mkdirSync(incoming)
    photoFiles = ['red', 'green', 'blue', 'orange'].map((colour) => {
      const file = join(incoming, `${colour}.jpg`)
      execFileSync('convert', ['-size', '64x48', `xc:${colour}`, file])
      return file
    })
    // Noise does not compress: a few megabytes, more than the small disk below holds.
    const big = join(incoming, 'noise.jpg')
    execFileSync('convert', ['-size', '1400x1400', 'xc:', '+noise', 'Random', '-quality', '95', big])
    photoFiles.push(big)
    seeded = await seedWithOriginals(driver, { username: 'tester', library, paths: photoFiles, albumNames: ['旅行', '家人'], notes: NOTES })

    // The account has an avatar; the package carries it.
    const avatarUrl = await setAvatar(app, makePicture(join(work, 'me.png'), 80, 80, '#3a7'))
    assert.match(avatarUrl, /^data:image\/\w+;base64,/)

    await startBackup(app, target)
    const toast = await nextToast(driver, /^备份完成/)
    assert.match(toast, /^备份完成：5 张照片 · 2 个相册 · [\d.]+ (B|KB|MB|GB) · 保存在 .*Moravel备份_/)
    // The account settings are still open; the toast lies above them and their backdrop.
    const onTop = await driver.executeScript(`const t = document.querySelector('.global-toast')
      if (!t || !document.querySelector('.uc-settings')) return 'no toast or no settings'
      const r = t.getBoundingClientRect()
      // Under the title bar, ignoring the pointer.
      if (getComputedStyle(t).pointerEvents !== 'none') return 'takes the pointer'
      // A blurred layer over the dialog's blurred backdrop is not painted by WebKitGTK.
      if (!['', 'none'].includes(getComputedStyle(t).backdropFilter || getComputedStyle(t).webkitBackdropFilter || '')) return 'blurs its backdrop'
      if (r.top > innerHeight / 2) return 'not near the top: ' + r.top + ' of ' + innerHeight
      // Hit-testing sees it only while it takes the pointer.
      t.style.pointerEvents = 'auto'
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)
      t.style.pointerEvents = ''
      return hit && t.contains(hit) ? 'toast' : (hit ? hit.className : 'nothing')`)
    assert.equal(onTop, 'toast', 'the element at the toast centre')
    await screenshot(driver, 'backup-done')

    const names = readdirSync(target)
    assert.equal(names.length, 1, `one package and nothing else: ${names}`)
    assert.doesNotMatch(names[0], /\.partial$/)
    const written = join(target, names[0])
    // Restored from a copy under a plain ASCII name: xdotool, typing the path
    // into the folder dialog, may garble characters outside ASCII.
    pkg = join(work, 'pkg')
    cpSync(written, pkg, { recursive: true })
    const manifest = JSON.parse(readFileSync(join(pkg, 'manifest.json'), 'utf8'))
    assert.equal(manifest.completed, true)
    assert.equal(manifest.source.platform, 'linux')
    assert.deepEqual(manifest.counts, { albums: 2, photos: 5, photosWithOriginal: 5, photosThumbOnly: 0 })
    const indexText = readFileSync(join(pkg, 'index.json'))
    assert.equal(manifest.index.sha256, sha256(indexText))
    assert.equal(manifest.index.bytes, indexText.length)
    assert.ok(!indexText.toString().endsWith('\n'))
    for (const text of [indexText.toString(), readFileSync(join(pkg, 'manifest.json'), 'utf8')]) assert.doesNotMatch(text, /password|pbkdf2/i)

    const originals = filesWithHashes(join(pkg, 'Originals'))
    assert.equal(originals.length, 5)
    for (const { rel, sha } of originals) assert.equal(rel, `${sha.slice(0, 2)}/${sha}.jpg`, `${rel} holds other bytes`)
    assert.deepEqual(originals.map((f) => f.sha).sort(), seeded.map((o) => o.hash).sort())
    assert.deepEqual(manifest.originals.files.map((f) => f.path), originals.map((f) => f.rel).sort())
    // The album with an image cover has it under Thumbs/covers.
    const index = JSON.parse(indexText)
    const travel = index.albums.find((a) => a.name === '旅行')
    assert.match(travel.coverFile, /^covers\/album-\d+\.jpg$/)
    assert.ok(existsSync(join(pkg, 'Thumbs', ...travel.coverFile.split('/'))))
    // The avatar comes back from the package byte for byte.
    assert.equal(index.account.avatarFile, 'avatar.jpg')
    assert.deepEqual(readFileSync(join(pkg, 'Thumbs', 'avatar.jpg')), Buffer.from(avatarUrl.split(',')[1], 'base64'))
    assert.deepEqual(
      index.photos.map((p) => [p.name, p.location, p.people]).sort(),
      photoFiles.map((f, i) => [f.split('/').pop(), NOTES[i % 2].location, NOTES[i % 2].people]).sort(),
    )
  })

  test('a target that leads into the library or the webview data through a link is refused', async () => {
    const { driver, dataDir } = app
    const cases = [
      [join(work, 'to-library'), library, '不能把备份保存在Moravel图库目录里，请换一个位置'],
      [join(work, 'to-webview'), join(dataDir, 'EBWebView'), '不能把备份保存在软件的 WebView 数据目录里，请换一个位置'],
    ]
    for (const [link, place, text] of cases) {
      symlinkSync(place, link)
      const before = readdirSync(place)
      await startBackup(app, link)
      assert.equal(await nextToast(driver, /保存|失败/), text)
      assert.deepEqual(readdirSync(place), before)
    }
  })

  test('a package with one changed byte in its index is refused and adds nothing', async () => {
    const { driver } = app
    const bad = join(work, 'tampered')
    cpSync(pkg, bad, { recursive: true })
    const bytes = readFileSync(join(bad, 'index.json'))
    const at = bytes.indexOf(Buffer.from('杭州'))
    bytes[at + 2] ^= 1
    writeFileSync(join(bad, 'index.json'), bytes)

    await switchToNewAccount(driver, 'bravo')
    await startRestore(app, bad)
    await nextToast(driver, /^index\.json 校验值不匹配，备份包可能已损坏$/)
    const b = await readAccount(driver, 'bravo')
    assert.equal(b.photos.length, 0)
    assert.equal(b.albums.length, 0)
  })

  test('a crafted package cannot change a stored original nor reach outside itself', async () => {
    const { driver } = app
    const crafted = join(work, 'crafted', 'pkg')
    cpSync(pkg, crafted, { recursive: true })
    const index = JSON.parse(readFileSync(join(crafted, 'index.json'), 'utf8'))
    const [first, second, third] = index.photos
    // Other bytes under the first photo's name.
    const other = join(work, 'other.jpg')
    execFileSync('convert', ['-size', '64x48', 'xc:purple', other])
    const otherSha = sha256(readFileSync(other))
    writeFileSync(join(crafted, 'Originals', ...first.original_path.split('/')), readFileSync(other))
    // A link in place of the second photo's original, to the very bytes it names.
    const secondFile = join(crafted, 'Originals', ...second.original_path.split('/'))
    unlinkSync(secondFile)
    symlinkSync(join(library, 'Originals', ...second.original_path.split('/')), secondFile)
    // A path out of the package for the third.
    const sentinel = join(work, 'crafted', 'x.jpg')
    writeFileSync(sentinel, 'keep me')
    rewriteIndex(crafted, (idx) => {
      idx.photos[2].original_path = '../../x.jpg'
    })
    const libraryBefore = storedOriginals(library)

    await startRestore(app, crafted)
    const toast = await nextToast(driver, /^导入完成/)
    assert.equal(
      toast,
      '导入完成：3 张照片 · 2 个相册 · 跳过重复 0 张；1 张原图写入失败，仅导入缩略图；2 张缺少图片已跳过。已增量合并，原有照片和近期操作不受影响',
    )
    assert.deepEqual(storedOriginals(library), libraryBefore)
    assert.ok(!storedOriginals(library).some((o) => o.digest === otherSha))
    assert.equal(readFileSync(sentinel, 'utf8'), 'keep me')
    const b = await readAccount(driver, 'bravo')
    const byHash = new Map(b.photos.map((p) => [p.hash, p]))
    assert.equal(byHash.get(first.hash).original_path, '', 'the photo with other bytes comes in without its original')
    assert.ok(byHash.get(first.hash).thumbBytes > 0)
    assert.ok(!byHash.has(second.hash))
    assert.ok(!byHash.has(third.hash))
  })

  test('the real package then completes the account, and a second run skips everything', async () => {
    const { driver } = app
    await startRestore(app, pkg)
    // The photo whose original was refused is present now: it gets its original filled in.
    assert.equal(
      await nextToast(driver, /^导入完成/),
      '导入完成：2 张照片 · 0 个相册 · 跳过重复 3 张。已增量合并，原有照片和近期操作不受影响',
    )
    const a = await readAccount(driver, 'tester')
    const b = await readAccount(driver, 'bravo')
    assert.equal(b.photos.length, 5)
    const albumName = (acc, id) => acc.albums.find((al) => al.id === id)?.name
    const view = (acc) =>
      acc.photos
        .map((p) => ({
          name: p.name,
          hash: p.hash,
          original_path: p.original_path,
          date: p.date,
          location: p.location,
          people: p.people,
          event: p.event,
          albums: p.albumIds.map((id) => albumName(acc, id)).sort(),
        }))
        .sort((x, y) => x.hash.localeCompare(y.hash))
    assert.deepEqual(view(b), view(a))
    assert.deepEqual(b.albums.map((al) => al.name).sort(), ['家人', '旅行'])
    assert.ok(b.albums.find((al) => al.name === '旅行').thumbBytes > 0, 'the image cover came back')
    for (const p of b.photos) {
      const file = join(library, 'Originals', ...p.original_path.split('/'))
      assert.equal(sha256(readFileSync(file)), p.hash)
    }

    // The same package once more, from another folder.
    const again = join(work, 'again', 'pkg')
    cpSync(pkg, again, { recursive: true })
    await startRestore(app, again)
    assert.equal(
      await nextToast(driver, /^导入完成/),
      '导入完成：0 张照片 · 0 个相册 · 跳过重复 5 张。已增量合并，原有照片和近期操作不受影响',
    )
  })

  test('a backup onto a full disk fails with the copy error and leaves the disk empty', async (t) => {
    const { driver } = app
    const small = join(work, 'small')
    mkdirSync(small)
    // The window's pre-check lets a backup start on a disk with 128 MiB free,
    // so the disk gets 130 MiB and the library more originals than that:
    // JPEGs carrying noise after their end, which decoders ignore.
    const heavy = join(library, 'heavy')
    mkdirSync(heavy)
    const head = readFileSync(photoFiles[0])
    const heavyFiles = Array.from({ length: 14 }, (_, i) => {
      const file = join(heavy, `heavy${i}.jpg`)
      writeFileSync(file, Buffer.concat([head, randomBytes(10 * 1024 * 1024)]))
      return file
    })
    await seedWithOriginals(driver, { username: 'bravo', library, paths: heavyFiles, albumNames: [], notes: NOTES })
    if (!mountTmpfs(t, small, 'size=130m')) return
    try {
      await startBackup(app, small)
      const toast = await nextToast(driver, /失败|不足/)
      assert.match(toast, /^原图复制失败：/)
      assert.deepEqual(readdirSync(small), [])
      const fs = statfsSync(small)
      assert.ok(fs.bfree >= fs.blocks - 1, `space freed: ${fs.bfree} of ${fs.blocks} blocks free`)
    } finally {
      execFileSync('umount', [small])
    }
  })
})

describe('cancelling backup and restore', () => {
  const COUNT = 800
  let app
  let stopWm
  let work
  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'moravel-backup-cancel-'))
    stopWm = await startWindowManager()
    app = await launch()
  })
  after(async () => {
    await app?.quit()
    await stopWm?.()
    if (work) rmSync(work, { recursive: true, force: true })
  })

  const cancelWhen = async (driver, ready) => {
    await overlayShown(driver)
    await poll(ready, { what: 'the job under way', timeoutMs: 60_000 })
    await driver.findElement(By.css('.uc-job-cancel')).click()
    await overlayShown(driver, false, 60_000)
  }

  test('a cancelled backup leaves nothing; a cancelled restore leaves a part that a second run completes', async () => {
    const { driver } = app
    await setUpLibraryAndAccount(driver, join(work, 'library'))
    await recordToasts(driver)
    await seedThumbOnly(driver, { username: 'tester', count: COUNT })
    const full = join(work, 'full')
    mkdirSync(full)
    await startBackup(app, full)
    await nextToast(driver, /^备份完成/)
    // Restored from a copy under a plain ASCII name (the path is typed into the folder dialog).
    const pkg = join(work, 'pkg')
    cpSync(join(full, packagesIn(full)[0]), pkg, { recursive: true })

    const second = join(work, 'second')
    mkdirSync(second)
    await startBackup(app, second)
    await cancelWhen(driver, async () => true)
    assert.deepEqual(readdirSync(second), [], 'nothing is left of a cancelled backup')
    const toasts = await driver.executeScript('return window.__toasts')
    assert.ok(!toasts.some((t) => /^备份完成/.test(t)), `the backup had ended before the cancel: ${toasts}`)

    await switchToNewAccount(driver, 'bravo')
    await startRestore(app, pkg)
    await cancelWhen(driver, async () => {
      const count = await driver.findElements(By.css('.uc-job-count'))
      return count.length > 0 && /^[1-9]\d* \//.test(await count[0].getText())
    })
    const part = (await readAccount(driver, 'bravo')).photos
    assert.ok(part.length > 0 && part.length < COUNT, `a part was imported: ${part.length}`)
    assert.ok(part.every((p) => p.thumbBytes > 0))

    // The same package once more, from another folder.
    const again = join(work, 'again', 'pkg')
    cpSync(pkg, again, { recursive: true })
    await startRestore(app, again)
    assert.equal(
      await nextToast(driver, /^导入完成/),
      `导入完成：${COUNT - part.length} 张照片 · 0 个相册 · 跳过重复 ${part.length} 张。已增量合并，原有照片和近期操作不受影响`,
    )
    const all = (await readAccount(driver, 'bravo')).photos
    assert.equal(all.length, COUNT)
    assert.equal(new Set(all.map((p) => p.hash)).size, COUNT)
  })
})
