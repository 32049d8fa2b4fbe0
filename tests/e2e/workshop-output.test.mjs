// Workshop results leaving the workshop in the real window: an edited library
// photo saved as a new photo and then over its source, three items exported
// into a folder with a clash, a collage written to disk and twice into the
// library, and the remembered scene after restarts.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { createHash } from 'node:crypto'
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, unlinkSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { By, Key } from 'selenium-webdriver'
import { findWindow, freshHome, launch, poll, screenshot, startWindowManager, waitFor, xdotool } from './harness.mjs'
import { openLibraryWhenCounted, storedThumbsScript } from './browse-helpers.mjs'
import {
  answerFilesDialog,
  answerFolderDialog,
  answerSaveDialog,
  chooseImportEntry,
  nativeDialogOpen,
  setUpLibraryAndAccount,
} from './import-helpers.mjs'

const UI_TIMEOUT_MS = 30_000
const sha256 = (file) => createHash('sha256').update(readFileSync(file)).digest('hex')
const count = (driver, css) => driver.executeScript('return document.querySelectorAll(arguments[0]).length', css)
const toastText = (driver) => driver.executeScript(`return document.querySelector('.global-toast, .toast')?.textContent ?? ''`)
const headerName = (driver) => driver.executeScript(`return document.querySelector('.ws-header h2')?.textContent.trim() ?? ''`)
const headerInfo = (driver) => driver.executeScript(`return document.querySelector('.ws-header .ws-subtitle')?.textContent.trim() ?? ''`)
const waitToast = (driver, re) => poll(async () => re.test((await toastText(driver)).trim()), { what: `toast ${re}`, timeoutMs: 60_000 })

// Clicks go through the page: the drawer slides with a transform, which the
// driver's own interactability check does not follow.
async function click(driver, css) {
  const el = await waitFor(driver, css, UI_TIMEOUT_MS)
  await driver.executeScript('arguments[0].click()', el)
  return el
}

async function clickText(driver, css, text) {
  return poll(
    async () => {
      for (const el of await driver.findElements(By.css(css))) {
        if ((await el.getText()).trim().startsWith(text)) {
          await driver.executeScript('arguments[0].click()', el)
          return true
        }
      }
      return false
    },
    { what: `${css} "${text}"`, timeoutMs: UI_TIMEOUT_MS },
  )
}

/** The remembered workshop scene as stored (its payload), or null. */
function storedScene(driver) {
  return driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1]
    const req = indexedDB.open('MoraVelDB2')
    req.onerror = () => done(null)
    req.onsuccess = () => {
      const r = req.result.transaction('sessions').objectStore('sessions').getAll()
      r.onerror = () => { req.result.close(); done(null) }
      r.onsuccess = () => {
        req.result.close()
        done(r.result.find((s) => String(s.id).startsWith('workshop:'))?.payload ?? null)
      }
    }`)
}

/** Waits until the remembered workshop scene holds `text` (it is written a moment after the last change). */
async function sceneHolds(driver, text) {
  await poll(async () => JSON.stringify((await storedScene(driver)) ?? '').includes(text), {
    what: 'the remembered scene to be written',
    timeoutMs: UI_TIMEOUT_MS,
  })
}

/** Waits until the remembered workshop scene has the item named `name` as its active one. */
async function sceneActive(driver, name) {
  let last = null
  await poll(
    async () => {
      last = await storedScene(driver)
      return last?.photos?.[last.activeIndex]?.name === name
    },
    { what: `the remembered scene to have ${name} active`, timeoutMs: UI_TIMEOUT_MS },
  ).catch((e) => {
    throw new Error(`${e.message}: ${JSON.stringify(last && { activeIndex: last.activeIndex, names: last.photos?.map((p) => p?.name) })}`)
  })
}

/** The signed-in account's photos as stored, with the thumbnail's longer side. */
function storedPhotos(driver) {
  return driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1]
    ${storedThumbsScript}
    const req = indexedDB.open('MoraVelDB2')
    req.onerror = () => done({ error: String(req.error) })
    req.onsuccess = () => {
      const r = req.result.transaction('photos').objectStore('photos').getAll()
      r.onerror = () => done({ error: String(r.error) })
      r.onsuccess = async () => {
        const out = []
        const apart = await storedThumbs()
        for (const p of r.result) {
          let thumbEdge = 0
          const thumb = p.thumb instanceof Blob ? p.thumb : apart.get(p.id)
          if (thumb instanceof Blob) {
            const bmp = await createImageBitmap(thumb)
            thumbEdge = Math.max(bmp.width, bmp.height)
            bmp.close()
          }
          out.push({ id: p.id, name: p.name, hash: p.hash, original_path: p.original_path, albumIds: p.albumIds,
            date: p.date, thumbEdge, thumbSize: thumb ? thumb.size : 0, format: p.format, isProcessed: p.isProcessed })
        }
        done(out.sort((a, b) => a.id - b.id))
      }
    }`)
}

/** Puts the photo named `name` into a new album and gives it a date note. */
function albumAndNote(driver, name) {
  return driver.executeAsyncScript(
    `const [name, done] = arguments
     const req = indexedDB.open('MoraVelDB2')
     req.onsuccess = () => {
       const db = req.result
       const tx = db.transaction(['albums', 'photos'], 'readwrite')
       const photos = tx.objectStore('photos')
       const all = photos.getAll()
       all.onsuccess = () => {
         const p = all.result.find((x) => x.name === name)
         const add = tx.objectStore('albums').add({ userId: p.userId, name: '旅行', desc: '', createdAt: Date.now(), cover: 'linear-gradient(135deg, #667eea 0%, #764ba2 100%)' })
         add.onsuccess = () => {
           p.albumIds = [add.result]
           p.date = '2024-03-15'
           photos.put(p)
         }
       }
       tx.oncomplete = () => done(true)
       tx.onerror = () => done({ error: String(tx.error) })
     }`,
    name,
  )
}

const originalFile = (library, rel) => join(library, 'Originals', ...rel.split('/'))

function pixel(file, x, y) {
  return execFileSync('convert', [`${file}[1x1+${x}+${y}]`, '-format', '%[fx:int(255*r)],%[fx:int(255*g)],%[fx:int(255*b)]', 'info:'])
    .toString()
    .split(',')
    .map(Number)
}

/** Answers the native "文件已存在" question: `tabs` presses of Tab from the focused 取消, then space. */
async function answerQuestion(pid, env, { tabs = 0 }) {
  const dialog = await poll(
    async () => {
      const ids = (await xdotool(['search', '--onlyvisible', '--pid', String(pid)], env).catch(() => '')).split('\n').filter(Boolean)
      for (const id of ids) if ((await xdotool(['getwindowname', id], env).catch(() => '')) === '文件已存在') return id
      return null
    },
    { what: 'the clash question', timeoutMs: UI_TIMEOUT_MS },
  )
  await xdotool(['windowactivate', '--sync', dialog], env).catch(() => {})
  await poll(async () => (await xdotool(['getactivewindow'], env).catch(() => '')).trim() === dialog, {
    what: 'the clash question to take the keys',
    timeoutMs: UI_TIMEOUT_MS,
  })
  for (let i = 0; i < tabs; i += 1) await xdotool(['key', 'Tab'], env)
  await xdotool(['key', 'space'], env)
  await poll(async () => !(await nativeDialogOpen(pid, dialog, env)), { what: 'the question to close', timeoutMs: 10_000 })
}

async function saveRoute(driver, route) {
  await click(driver, '[data-testid="ws-export"]')
  await waitFor(driver, '[data-testid="ws-route-dialog"]', UI_TIMEOUT_MS)
  await click(driver, `label[data-route="${route}"]`)
  await screenshot(driver, `workshop-route-${route}`)
  await click(driver, '[data-testid="ws-route-confirm"]')
}

async function chooseSaveMode(driver, mode) {
  await waitFor(driver, '[data-testid="ws-save-mode-dialog"]', UI_TIMEOUT_MS)
  await click(driver, `label[data-mode="${mode}"]`)
  await screenshot(driver, `workshop-save-mode-${mode}`)
  await click(driver, '[data-testid="ws-save-mode-confirm"]')
  await poll(async () => (await count(driver, '[data-testid="ws-save-mode-dialog"]')) === 0, { what: 'the save-mode dialog to close' })
}

describe('workshop results into the library and onto disk', () => {
  let app
  let stopWm
  let work
  let library
  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'moravel-ws-output-'))
    library = join(work, 'library')
    const photos = join(work, 'photos')
    mkdirSync(photos)
    for (const [name, colour] of [['a.jpg', 'red'], ['b.jpg', 'green'], ['c.jpg', 'blue']]) {
      execFileSync('convert', ['-size', '800x500', `xc:${colour}`, join(photos, name)])
    }
    // A mark in one corner: turned, photo a's thumbnail is another picture, not the same one on its side
    // (one thumbnail maker encodes a plain colour turned by 90° to the same bytes).
    execFileSync('convert', [join(photos, 'a.jpg'), '-fill', 'yellow', '-draw', 'rectangle 0,0 300,120', join(photos, 'a.jpg')])
    stopWm = await startWindowManager()
    app = await launch()
    const { driver, env, proc } = app
    await setUpLibraryAndAccount(driver, library)
    await chooseImportEntry(driver, '选择整个文件夹')
    await answerFolderDialog(proc.pid(), photos, env)
    await waitFor(driver, '.imp-classify', 60_000)
    await driver.findElement(By.css('.imp-classify .imp-actions .btn:not(.btn-primary)')).click()
    await poll(async () => (await count(driver, '.imp-classify')) === 0, { what: 'the classify dialog to close' })
    assert.equal(await albumAndNote(driver, 'a.jpg'), true)
    await driver.navigate().refresh()
  })
  after(async () => {
    await app?.quit()
    await stopWm?.()
    if (work) rmSync(work, { recursive: true, force: true })
  })

  test('an edited library photo is saved as a new photo, then over its source', async () => {
    const { driver } = app
    try {
      await openLibraryWhenCounted(driver, 3)
      await poll(async () => (await count(driver, '.photo-tile')) === 3, { what: 'three tiles' })
      const before = await storedPhotos(driver)
      const a = before.find((p) => p.name === 'a.jpg')
      // "图像处理" on photo a alone
      const tiles = await driver.findElements(By.css('.photo-tile'))
      const names = await driver.executeScript(`return [...document.querySelectorAll('.photo-tile')].map((t) => t.textContent)`)
      const at = names.findIndex((n) => n.includes('a.jpg'))
      await driver.actions({ async: true }).contextClick(tiles[at]).perform()
      await waitFor(driver, '.tile-menu')
      await clickText(driver, '.tile-menu .browse-menu-item', '图像处理')
      await poll(async () => (await count(driver, '.ws-tile')) === 1, { what: 'the workshop tile' })
      await driver.executeScript(`document.querySelector('.ws-tile').focus()`)
      await driver.actions().sendKeys(Key.ENTER).perform()
      await waitFor(driver, '[data-testid="ws-stage-canvas"]')
      await driver.actions().sendKeys('1').perform()
      await click(driver, 'button[title="右转 90°"]')

      // 另存为新图
      await saveRoute(driver, 'library')
      await chooseSaveMode(driver, 'new')
      await waitToast(driver, /^已导出 1 张到相册$/)
      const afterNew = await storedPhotos(driver)
      const added = afterNew.find((p) => p.name === 'a_edited.jpg')
      assert.ok(added, JSON.stringify(afterNew.map((p) => p.name)))
      assert.equal(added.thumbEdge, 400)
      assert.ok(added.original_path, 'the new photo has an original copy')
      assert.equal(sha256(originalFile(library, added.original_path)), added.hash)
      assert.deepEqual(added.albumIds, a.albumIds)
      assert.deepEqual(afterNew.find((p) => p.id === a.id), before.find((p) => p.id === a.id), 'the source is untouched')
      await screenshot(driver, 'workshop-saved-new')

      // 覆盖原图
      await saveRoute(driver, 'library')
      await chooseSaveMode(driver, 'overwrite')
      await waitToast(driver, /^已覆盖 1 张原图$/)
      const afterOverwrite = await storedPhotos(driver)
      const over = afterOverwrite.find((p) => p.id === a.id)
      assert.equal(over.name, 'a.jpg')
      assert.equal(over.date, '2024-03-15')
      assert.deepEqual(over.albumIds, a.albumIds)
      assert.notEqual(over.hash, a.hash)
      assert.notEqual(over.thumbSize, a.thumbSize)
      assert.equal(sha256(originalFile(library, over.original_path)), over.hash)
      assert.equal(afterOverwrite.length, 4)
    } catch (e) {
      await screenshot(driver, 'workshop-output-failure').catch(() => {})
      throw e
    }
  })

  test('three items into a folder: the clash is saved as a copy', async () => {
    const { driver, env, proc } = app
    await click(driver, '[data-testid="ws-back"]')
    // the other two photos join from the library picker
    await click(driver, '.photo-workshop .gd-import-btn')
    await clickText(driver, '.gd-import-menu .gd-menu-item', '从相册导入')
    await waitFor(driver, '.picker-tile', UI_TIMEOUT_MS)
    await driver.executeScript(`
      for (const t of document.querySelectorAll('.picker-tile'))
        if (t.title === 'b.jpg' || t.title === 'c.jpg')
          t.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, detail: 1, ctrlKey: true }))`)
    await clickText(driver, '.picker-foot button', '确定导入')
    await poll(async () => (await count(driver, '.ws-tile')) === 3, { what: 'three workshop tiles', timeoutMs: 60_000 })

    const out = join(work, 'three')
    mkdirSync(out)
    writeFileSync(join(out, 'b.jpg'), 'older')
    await poll(async () => (await count(driver, '.picker-mask')) === 0, { what: 'the picker to close' })
    await poll(
      async () => {
        if ((await count(driver, '.ws-tile.is-selected')) === 3) return true
        await driver.actions().keyDown(Key.CONTROL).sendKeys('a').keyUp(Key.CONTROL).perform()
        return false
      },
      { what: 'all three selected', intervalMs: 500 },
    )
    await driver.executeScript(`
      const tile = document.querySelector('.ws-tile')
      const r = tile.getBoundingClientRect()
      tile.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2, clientX: r.left + 20, clientY: r.top + 20 }))`)
    assert.equal(await count(driver, '.ws-tile.is-selected'), 3)
    await click(driver, '[data-testid="ws-menu-export"]')
    await waitFor(driver, '[data-testid="ws-route-dialog"]')
    await click(driver, 'label[data-route="disk"]')
    await click(driver, '[data-testid="ws-route-confirm"]')
    await answerFolderDialog(proc.pid(), out, env)
    await answerQuestion(proc.pid(), env, { tabs: 1 }).catch(async (e) => {
      await screenshot(driver, 'workshop-clash-failure').catch(() => {})
      throw new Error(`${e.message}; toast: ${await toastText(driver)}; files: ${readdirSync(out)}`)
    })
    await waitToast(driver, /^已导出 3 张图片（原始），1 张另存为副本$/)
    assert.deepEqual(readdirSync(out).sort(), ['a.jpg', 'b 副本.jpg', 'b.jpg', 'c.jpg'])
    assert.equal(readFileSync(join(out, 'b.jpg'), 'utf8'), 'older')
    const [w, h] = execFileSync('identify', ['-format', '%w %h', join(out, 'a.jpg')]).toString().split(' ').map(Number)
    assert.deepEqual([w, h], [500, 800], 'the turned photo is written turned')
  })

  test('a 2x2 collage of three: the fourth cell is background; saved twice it asks overwrite-or-new', async () => {
    const { driver, env, proc } = app
    await driver.actions().keyDown(Key.CONTROL).sendKeys('a').keyUp(Key.CONTROL).perform()
    await poll(async () => (await count(driver, '.ws-tile.is-selected')) === 3, { what: 'all selected' })
    await click(driver, '.ws-tool[data-tool="collage"]')
    await waitFor(driver, '[data-testid="ws-collage-preview"]')
    await click(driver, '[data-layout="2x2"]')
    await poll(async () => (await count(driver, '.ws-collage-plus')) === 1, { what: 'one empty cell' })
    await screenshot(driver, 'workshop-collage')

    const file = join(work, 'collage.jpg')
    await saveRoute(driver, 'disk')
    await answerSaveDialog(proc.pid(), file, env)
    // the message names the file as it was renamed in the dialog
    await waitToast(driver, /^拼图已保存到本地：collage\.jpg$/)
    await poll(() => existsSync(file), { what: 'the collage file' })
    const [w, h] = execFileSync('identify', ['-format', '%w %h', file]).toString().split(' ').map(Number)
    assert.deepEqual([w, h], [2000, 2000])
    const bg = pixel(file, 1500, 1500)
    assert.ok(bg.every((v) => v > 245), `the fourth cell is white: ${bg}`)
    const cell = pixel(file, 400, 400)
    assert.ok(cell.some((v) => v < 100), `the first cell shows a photo: ${cell}`)

    const photos = (await storedPhotos(driver)).length
    await saveRoute(driver, 'library')
    await waitToast(driver, /^已导出 1 张到相册$/)
    assert.equal(await count(driver, '[data-testid="ws-save-mode-dialog"]'), 0)
    await saveRoute(driver, 'library')
    await chooseSaveMode(driver, 'new')
    const stored = await poll(async () => {
      const list = await storedPhotos(driver)
      return list.length === photos + 2 ? list : null
    }, { what: 'the second collage in the library' })
    assert.ok(stored.slice(-2).every((p) => /^拼图_\d{8}_\d{6}\.jpg$/.test(p.name) && p.isProcessed))
  })
})

describe('the remembered scene', () => {
  const home = freshHome()
  const kept = { ...home, cleanup: () => {} }
  let app
  let stopWm
  let work
  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'moravel-ws-scene-'))
    mkdirSync(join(work, 'photos'))
    execFileSync('convert', ['-size', '600x400', 'xc:orange', join(work, 'photos', 'one.png')])
    execFileSync('convert', ['-size', '300x500', 'xc:purple', join(work, 'photos', 'two.png')])
    stopWm = await startWindowManager(home.env)
    app = await launch({ home: kept })
  })
  after(async () => {
    await app?.quit()
    await stopWm?.()
    home.cleanup()
    if (work) rmSync(work, { recursive: true, force: true })
  })

  async function openWorkshop(driver) {
    await poll(async () => /tester/.test(await driver.executeScript('const u = document.querySelector(".user-actions"); return u ? u.textContent : ""')), {
      what: 'the account restored',
      timeoutMs: 60_000,
    })
    await clickText(driver, '.nav-item', '图像处理')
    await waitFor(driver, '[data-testid="photo-workshop"]')
  }

  test('two edited file items come back in the immersive view after a restart', async () => {
    let { driver, env, proc } = app
    await setUpLibraryAndAccount(driver, join(work, 'library'))
    await clickText(driver, '.nav-item', '图像处理')
    await click(driver, '.photo-workshop .gd-import-btn')
    await clickText(driver, '.gd-import-menu .gd-menu-item', '选择照片文件')
    await answerFilesDialog(proc.pid(), join(work, 'photos'), env)
    await poll(async () => (await count(driver, '.ws-tile')) === 2, { what: 'two tiles', timeoutMs: 60_000 })
    await driver.actions().keyDown(Key.CONTROL).sendKeys('a').keyUp(Key.CONTROL).perform()
    await poll(async () => (await count(driver, '.ws-tile.is-selected')) === 2, { what: 'both selected' })
    await driver.executeScript(`document.querySelector('.ws-tile').focus()`)
    await driver.actions().sendKeys(Key.ENTER).perform()
    await waitFor(driver, '[data-testid="ws-stage-canvas"]')
    await poll(async () => (await count(driver, '.ws-film')) === 2, { what: 'two in the filmstrip' })
    // turn the first, give the second a text
    await driver.actions().sendKeys('1').perform()
    await click(driver, 'button[title="右转 90°"]')
    const firstName = await headerName(driver)
    await driver.actions().sendKeys(Key.ARROW_RIGHT).perform()
    await driver.actions().sendKeys('3').perform()
    await clickText(driver, '.ws-tool-panel button', '+ 添加文字')
    const editor = await waitFor(driver, '.ws-text-editor')
    await editor.sendKeys('hello')
    await editor.sendKeys(Key.ENTER)
    await poll(async () => (await count(driver, '.ws-text-editor')) === 0, { what: 'editor closed' })
    await driver.actions().sendKeys(Key.ARROW_LEFT).perform()
    await poll(async () => (await headerName(driver)) === firstName, { what: 'back on the first' })
    const turnedInfo = await headerInfo(driver)
    assert.match(turnedInfo, /^1 \/ 2 · (400×600|500×300) · /)
    await sceneHolds(driver, 'hello')
    await sceneActive(driver, firstName)

    await app.quit()
    app = await launch({ home: kept })
    ;({ driver, env, proc } = app)
    await openWorkshop(driver)
    await waitToast(driver, /^已恢复上次操作记忆$/)
    await waitFor(driver, '[data-testid="ws-stage-canvas"]', 60_000)
    await poll(async () => (await count(driver, '.ws-film')) === 2, { what: 'two restored in the filmstrip' })
    await poll(async () => (await headerName(driver)) === firstName, { what: 'the active item restored' })
    assert.equal(await headerInfo(driver), turnedInfo, 'the turn is restored')
    await driver.actions().sendKeys(Key.ARROW_RIGHT).perform()
    await poll(async () => (await count(driver, '.ws-text-box')) === 1, { what: 'the restored text' })
    await screenshot(driver, 'workshop-restored')
  })

  test('a deleted source file: the rest is restored', async () => {
    await sceneHolds(app.driver, 'hello')
    await app.quit()
    unlinkSync(join(work, 'photos', 'two.png'))
    app = await launch({ home: kept })
    const { driver } = app
    await openWorkshop(driver)
    await waitToast(driver, /^已恢复上次操作记忆$/)
    await waitFor(driver, '[data-testid="ws-stage-canvas"]', 60_000)
    await poll(async () => (await headerName(driver)) === 'one.png', { what: 'one.png restored' }).catch(async (e) => {
      await screenshot(driver, 'workshop-restore-failure').catch(() => {})
      throw e
    })
    assert.equal(await count(driver, '.ws-film'), 0, 'one item: no filmstrip')
  })

  test('a change made just before quitting through the exit dialog is there after the restart', async () => {
    let { driver, env, proc } = app
    await waitFor(driver, '[data-testid="ws-stage-canvas"]', 60_000)
    assert.equal(await count(driver, '.ws-tool.is-on[data-tool="mosaic"]'), 0)
    // the mosaic tool's key and the window's close in one go, then "确认退出" at once
    const win = await findWindow(proc.pid(), env)
    await xdotool(['windowactivate', '--sync', win], env)
    await xdotool(['key', '--clearmodifiers', '2', 'alt+F4'], env)
    const confirm = await waitFor(driver, '.exit-dialog .btn-primary', UI_TIMEOUT_MS)
    // the program may end before the driver hears back from the click
    await confirm.click().catch(() => {})
    assert.equal(await proc.waitExit(30_000), 0)
    await app.quit()

    app = await launch({ home: kept })
    ;({ driver } = app)
    await openWorkshop(driver)
    await waitToast(driver, /^已恢复上次操作记忆$/)
    await waitFor(driver, '[data-testid="ws-stage-canvas"]', 60_000)
    await poll(async () => (await count(driver, '.ws-tool.is-on[data-tool="mosaic"]')) === 1, { what: 'the mosaic tool restored' }).catch(
      async (e) => {
        await screenshot(driver, 'workshop-quit-failure').catch(() => {})
        throw e
      },
    )
  })
})
