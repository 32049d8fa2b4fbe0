// Photo notes in the real window: photos imported, put into the notes batch
// from the main window's context menu, a note typed with the date field, a
// template saved for two photos and undone, the big picture fitting its stage
// in the normal and the maximised window, the batch back after a restart,
// typed text kept when the user moves to another photo or leaves, and a photo
// deleted in the library leaving the batch. Screenshots of the grid, the
// immersive view with the drawer, the calendar and the kept typing.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { By, Key } from 'selenium-webdriver'
import { freshHome, invokeHost, launch, poll, screenshot, startWindowManager, waitFor } from './harness.mjs'
import { answerFilesDialog, chooseImportEntry, setUpLibraryAndAccount } from './import-helpers.mjs'
import { seedCatalogue, storedThumbsScript } from './browse-helpers.mjs'

const toastText = (driver) =>
  driver.executeScript(`const t = document.querySelector('.global-toast-text'); return t ? t.textContent : ''`)

/** Waits for a toast; a failure lists every toast seen meanwhile. */
async function waitToast(driver, pattern) {
  const seen = []
  await poll(
    async () => {
      const text = await toastText(driver)
      if (text && seen.at(-1) !== text) seen.push(text)
      return pattern.test(text)
    },
    { what: `the toast ${pattern}`, timeoutMs: 30_000 },
  ).catch((e) => {
    throw new Error(`${e.message} (toasts seen: ${JSON.stringify(seen)})`)
  })
}

/** The account's photo records as stored, by name. */
async function storedNotes(driver) {
  return driver.executeAsyncScript(`
    const done = arguments[0]
    const req = indexedDB.open('MoraVelDB2')
    req.onerror = () => done({ error: String(req.error) })
    req.onsuccess = () => {
      const r = req.result.transaction('photos').objectStore('photos').getAll()
      r.onsuccess = () => {
        const out = {}
        for (const p of r.result) out[p.name] = { date: p.date, location: p.location, people: p.people, event: p.event }
        req.result.close()
        done(out)
      }
      r.onerror = () => done({ error: String(r.error) })
    }`)
}

/**
 * Chinese text arrives in a field as an input method would hand it over: the
 * driver's synthetic key events carry no key for characters outside the
 * keyboard map here.
 */
async function enterText(driver, element, text) {
  await element.click()
  await driver.executeScript(
    `const [el, text] = arguments
     el.value = text
     el.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertText', data: text }))`,
    element,
    text,
  )
}

// The driver reads no text from boxes that clip with an ellipsis: read the DOM.
const textOf = (driver, element) => driver.executeScript('return arguments[0].textContent.trim()', element)

/** Names of the photos whose stored thumbnail can no longer be read. */
async function unreadableThumbs(driver) {
  return driver.executeAsyncScript(`
    const done = arguments[0]
    ${storedThumbsScript}
    const req = indexedDB.open('MoraVelDB2')
    req.onsuccess = () => {
      const r = req.result.transaction('photos').objectStore('photos').getAll()
      r.onsuccess = async () => {
        const bad = []
        const stored = await storedThumbs()
        for (const p of r.result) {
          try { await (p.thumb || stored.get(p.id)).arrayBuffer() } catch { bad.push(p.name) }
        }
        req.result.close()
        done(bad)
      }
    }`)
}

/** Where the stage, its picture and the filmstrip lie, once the picture has loaded. */
async function stageGeometry(driver) {
  return driver.executeScript(`const stage = document.querySelector('.pe-stage')
    const img = stage && stage.querySelector('img')
    if (!img || !img.complete || !img.naturalWidth) return null
    const box = (e) => { const r = e.getBoundingClientRect(); return { left: r.left, top: r.top, right: r.right, bottom: r.bottom } }
    const strip = document.querySelector('.pe-strip')
    return { stage: box(stage), img: box(img), strip: strip ? box(strip) : null, height: innerHeight, name: document.querySelector('.pe-photo-name').textContent.trim() }`)
}

/** Waits until the shown photo's picture lies inside the stage, centred, with the filmstrip in the window. */
async function expectPictureFits(driver, name, what) {
  let last = null
  await poll(
    async () => {
      last = await stageGeometry(driver)
      if (!last || last.name !== name) return false
      const { stage, img, strip, height } = last
      const inside = img.left >= stage.left - 1 && img.top >= stage.top - 1 && img.right <= stage.right + 1 && img.bottom <= stage.bottom + 1
      const centred =
        Math.abs((img.left + img.right) / 2 - (stage.left + stage.right) / 2) <= 2 &&
        Math.abs((img.top + img.bottom) / 2 - (stage.top + stage.bottom) / 2) <= 2
      return inside && centred && !!strip && strip.bottom <= height && strip.top >= stage.bottom
    },
    { what: `${name} to fit inside the stage (${what})` },
  ).catch((e) => {
    throw new Error(`${e.message}: ${JSON.stringify(last)}`)
  })
}

/** The first element of `css` whose text starts with `label`. */
async function menuItemStarting(driver, css, label) {
  const el = await poll(
    async () => {
      for (const item of await driver.findElements(By.css(css))) if ((await item.getText()).startsWith(label)) return item
      return null
    },
    { what: `${css} ${label}` },
  )
  return el
}

/** Opens the library, selects its `count` photos and answers the notes entry of their context menu. */
async function libraryNotesEntry(driver, count) {
  await (await waitFor(driver, '.library-card')).click()
  await poll(async () => (await driver.findElements(By.css('.photo-tile'))).length === count, { what: `${count} tiles in the library` })
  const tiles = await driver.findElements(By.css('.photo-tile'))
  await tiles[0].click()
  await driver.actions().keyDown(Key.CONTROL).sendKeys('a').keyUp(Key.CONTROL).perform()
  await driver.actions({ async: true }).contextClick(tiles[0]).perform()
  return menuItemStarting(driver, '.tile-menu .browse-menu-item', '照片备注')
}

/** Picks a view in the sidebar by its label. */
async function goTo(driver, label) {
  for (const item of await driver.findElements(By.css('.sidebar .nav-item'))) {
    if (!(await item.getText()).includes(label)) continue
    await item.click()
    return
  }
  throw new Error(`no sidebar entry ${label}`)
}

const tileSelector = (name) => `.pe-tile[data-photo-id] .pe-tile-name[title="${name}"]`

async function tileOf(driver, name) {
  const label = await waitFor(driver, tileSelector(name))
  return label.findElement(By.xpath('ancestor::div[contains(@class, "pe-tile")][1]'))
}

describe('photo notes', () => {
  const home = freshHome()
  const kept = { ...home, cleanup: () => {} }
  let app
  let stopWm
  let work

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'moravel-notes-'))
    mkdirSync(join(work, 'photos'))
    mkdirSync(join(work, 'more'))
    for (const [name, colour, size] of [
      ['photos/a.png', 'red', '320x240'],
      ['photos/b.png', 'green', '320x240'],
      ['photos/c.png', 'blue', '320x240'],
      ['more/d.png', 'orange', '320x240'],
      // a portrait and a square photo taller than the stage
      ['more/e.png', 'purple', '600x1800'],
      ['more/f.png', 'teal', '1400x1400'],
    ]) {
      execFileSync('convert', ['-size', size, `xc:${colour}`, join(work, name)])
    }
    stopWm = await startWindowManager(home.env)
    app = await launch({ home: kept })
  })
  after(async () => {
    await app?.quit()
    await stopWm?.()
    home.cleanup()
    if (work) rmSync(work, { recursive: true, force: true })
  })

  test('photos go from the main window into the notes batch', async () => {
    const { driver, env, proc } = app
    await setUpLibraryAndAccount(driver, join(work, 'library'))
    await chooseImportEntry(driver, '选择照片文件')
    await answerFilesDialog(proc.pid(), join(work, 'photos'), env)
    await waitFor(driver, '.imp-classify', 60_000)
    await driver.findElement(By.css('.imp-classify .imp-actions .btn:not(.btn-primary)')).click()

    const notesItem = await libraryNotesEntry(driver, 3)
    assert.equal(await notesItem.getText(), '照片备注（3 张）')
    await notesItem.click()

    await poll(async () => (await driver.findElements(By.css('.pe-tile'))).length === 3, { what: 'the notes grid' })
    assert.equal(await driver.executeScript(`return document.querySelector('.pe-heading h2').textContent`), '照片备注')
    await screenshot(driver, 'notes-grid')
  })

  test('a date typed as digits is masked; Ctrl+S saves from a tile, not from 地点', async () => {
    const { driver } = app
    const tile = await tileOf(driver, 'a.png')
    await tile.click()
    const date = await driver.findElement(By.css('.pe-drawer .df-input'))
    await date.click()
    await date.sendKeys('20240315')
    assert.equal(await date.getAttribute('value'), '2024-03-15')
    const location = await driver.findElement(By.css('.pe-drawer input[placeholder="例如：杭州 · 西湖"]'))
    await enterText(driver, location, '杭州 西湖')
    await location.sendKeys(Key.chord(Key.CONTROL, 's'))
    await driver.executeScript(`document.querySelector('.pe-tile[data-photo-id]').focus()`)
    await (await tileOf(driver, 'a.png')).click()
    await driver.actions().keyDown(Key.CONTROL).sendKeys('s').keyUp(Key.CONTROL).perform()
    await waitToast(driver, /^备注已保存$/)
    const stored = await storedNotes(driver)
    assert.deepEqual(stored['a.png'], { date: '2024-03-15', location: '杭州 西湖', people: '', event: '' })
    // A save from inside the field would have counted the note twice.
    const uses = await driver.executeScript(`
      const key = Object.keys(localStorage).find((k) => k.startsWith('moravel:note-presets-user-'))
      return key ? JSON.parse(localStorage.getItem(key)).data.map((p) => p.useCount) : []`)
    assert.deepEqual(uses, [1])
  })

  test('a template saved for two photos, then undone', async () => {
    const { driver } = app
    await (await tileOf(driver, 'b.png')).click()
    await driver.actions().keyDown(Key.CONTROL).click(await tileOf(driver, 'c.png')).keyUp(Key.CONTROL).perform()
    await driver.findElement(By.css('.pe-template-btn')).click()
    const panel = await waitFor(driver, '.pe-templates')
    await enterText(driver, await panel.findElement(By.css('.pe-search input')), '杭州西湖')
    const use = await panel.findElement(By.css('.pe-template-use'))
    assert.equal(await textOf(driver, use), '2024-03-15 · 杭州 西湖')
    await use.click()
    const quick = await waitFor(driver, '.pe-card .pe-btn-primary')
    assert.equal(await textOf(driver, quick), '一键保存')
    await quick.click()
    await waitToast(driver, /^已保存 2 张照片的备注$/)
    let stored = await storedNotes(driver)
    for (const name of ['b.png', 'c.png']) assert.deepEqual(stored[name], { date: '2024-03-15', location: '杭州 西湖', people: '', event: '' })

    const undoBtn = await driver.findElement(By.css('.pe-undo-btn'))
    await undoBtn.click()
    await waitToast(driver, /^已撤销上次模板使用（2 张），备注回到使用模板之前$/)
    stored = await storedNotes(driver)
    for (const name of ['b.png', 'c.png']) assert.deepEqual(stored[name], { date: '', location: '', people: '', event: '' })
    // Photos written three times still have readable thumbnails.
    assert.deepEqual(await unreadableThumbs(driver), [])
  })

  test('files imported from the notes view join the batch after the album question', async () => {
    const { driver, env, proc } = app
    await driver.findElement(By.css('.pe-header .gd-import-btn')).click()
    const entries = await driver.findElements(By.css('.pe-header .gd-import-menu .gd-menu-item'))
    for (const entry of entries) {
      if (!(await entry.getText()).startsWith('选择照片文件')) continue
      await entry.click()
      break
    }
    await answerFilesDialog(proc.pid(), join(work, 'more'), env)
    const start = await waitFor(driver, '.imp-album-choice .btn-primary', 60_000)
    await start.click()
    await poll(async () => (await driver.findElements(By.css('.pe-tile'))).length === 6, { what: 'six tiles in the batch', timeoutMs: 60_000 })
    await waitFor(driver, tileSelector('d.png'))
  })

  test('the immersive view with the drawer and the calendar', async () => {
    const { driver } = app
    // Enter on a focused tile opens the immersive view (a double-click does too, but a busy
    // machine may space the driver's two clicks beyond the double-click time).
    await (await tileOf(driver, 'a.png')).click()
    await driver.actions().sendKeys(Key.ENTER).perform()
    await poll(async () => (await driver.findElements(By.css('.pe-stage img'))).length === 1, { what: 'the stage image' }).catch(async (e) => {
      const state = await driver.executeScript(`const w = document.querySelector('.pe-workspace'); const s = document.querySelector('.pe-stage'); return (w ? w.className : 'no workspace') + ' | ' + (s ? s.innerHTML.slice(0, 300) : 'no stage') + ' | toast ' + (document.querySelector('.global-toast-text') || {}).textContent`)
      await screenshot(driver, 'notes-failed-immersive')
      throw new Error(`${e.message}: ${state}`)
    })
    await screenshot(driver, 'notes-immersive')
    // Landscape, portrait and square pictures fit inside the stage, in the normal and the maximised window.
    const maximised = () => invokeHost(driver, 'plugin:window|is_maximized')
    const height = () => driver.executeScript('return innerHeight')
    const normalHeight = await height()
    for (const max of [false, true]) {
      if (max) {
        await invokeHost(driver, 'plugin:window|toggle_maximize')
        await poll(async () => (await maximised()) && (await height()) > normalHeight, { what: 'the maximised window' })
      }
      for (const name of ['e.png', 'f.png', 'a.png']) {
        await driver.findElement(By.css(`.pe-strip-item[title="${name}"]`)).click()
        await expectPictureFits(driver, name, max ? 'maximised' : 'normal window')
        if (name === 'e.png') await screenshot(driver, max ? 'notes-stage-portrait-maximised' : 'notes-stage-portrait')
      }
    }
    await invokeHost(driver, 'plugin:window|toggle_maximize')
    await poll(async () => !(await maximised()) && (await height()) === normalHeight, { what: 'the window restored' })
    await expectPictureFits(driver, 'a.png', 'restored window')
    // The calendar closes on a window resize, and the window manager may still send one
    // after the restore: press the toggle again while the calendar is shut.
    const toggle = await driver.findElement(By.css('.pe-drawer .df-toggle'))
    await poll(
      async () => {
        if ((await driver.findElements(By.css('.df-panel .df-title'))).length > 0) return true
        if ((await toggle.getAttribute('aria-expanded')) !== 'true') await toggle.click()
        return false
      },
      { what: 'the calendar open', timeoutMs: 30_000, intervalMs: 500 },
    )
    const title = await waitFor(driver, '.df-panel .df-title')
    assert.equal(await title.getText(), '2024 年 3 月')
    assert.equal(await driver.findElement(By.css('.df-panel .df-day.is-selected')).getAttribute('title'), '2024-03-15')
    await screenshot(driver, 'notes-calendar')
    await driver.actions().sendKeys(Key.ESCAPE).perform()
    await poll(async () => (await driver.findElements(By.css('.df-panel'))).length === 0, { what: 'the calendar to close' })
    assert.equal((await driver.findElements(By.css('.pe-stage'))).length, 1, 'Escape on the calendar keeps the immersive view')
  })

  test('after a restart the batch comes back with its notes', async () => {
    await app.quit()
    app = await launch({ home: kept })
    const { driver } = app
    // The account comes back first; then the notes view is chosen in the sidebar.
    await poll(async () => /tester/.test(await driver.executeScript('const u = document.querySelector(".user-actions"); return u ? u.textContent : ""')), {
      what: 'the account restored',
      timeoutMs: 60_000,
    })
    const items = await driver.findElements(By.css('.sidebar .nav-item'))
    for (const item of items) {
      if (!(await item.getText()).includes('照片备注')) continue
      await item.click()
      break
    }
    await waitToast(driver, /^已恢复上次操作记忆$/)
    // Only the photo that kept its note is restored; the view was the immersive one.
    await poll(async () => (await driver.findElements(By.css('.pe-stage img'))).length === 1, { what: 'the restored immersive view' })
    assert.equal(await textOf(driver, await driver.findElement(By.css('.pe-photo-name'))), 'a.png')
    assert.equal(await driver.findElement(By.css('.pe-drawer .df-input')).getAttribute('value'), '2024-03-15')
    await driver.actions().sendKeys(Key.ESCAPE).perform()
    await poll(async () => (await driver.findElements(By.css('.pe-tile'))).length === 1, { what: 'one restored tile' })
    assert.match(await textOf(driver, await driver.findElement(By.css('.pe-tile'))), /2024-03-15[\s\S]*杭州 西湖/)
  })

  test('typed text is saved to its photo when the user moves to another photo or leaves the view', async () => {
    const { driver } = app
    // The whole library into the batch again, from the main window.
    await goTo(driver, '首页')
    await (await libraryNotesEntry(driver, 6)).click()
    await poll(async () => (await driver.findElements(By.css('.pe-tile'))).length === 6, { what: 'six photos in the batch' })

    // Grid: a location typed for b.png, then c.png clicked.
    await (await tileOf(driver, 'b.png')).click()
    const location = () => driver.findElement(By.css('.pe-drawer input[placeholder="例如：杭州 · 西湖"]'))
    await enterText(driver, await location(), '苏州')
    await (await tileOf(driver, 'c.png')).click()
    await waitToast(driver, /^备注已保存$/)
    await poll(async () => (await storedNotes(driver))['b.png'].location === '苏州', { what: 'b.png saved' })
    assert.equal(await (await location()).getAttribute('value'), '', 'the form shows c.png')
    assert.equal((await driver.findElements(By.css('.pe-tile.is-selected'))).length, 1, 'c.png stays selected')

    // Immersive view: an event typed for c.png, then d.png picked in the filmstrip.
    await driver.actions().sendKeys(Key.ENTER).perform()
    await poll(async () => (await driver.findElements(By.css('.pe-stage img'))).length === 1, { what: 'the immersive view' })
    await enterText(driver, await driver.findElement(By.css('.pe-drawer textarea')), '生日')
    await driver.findElement(By.css('.pe-strip-item[title="d.png"]')).click()
    await poll(async () => (await storedNotes(driver))['c.png'].event === '生日', { what: 'c.png saved' })
    assert.equal(await textOf(driver, await driver.findElement(By.css('.pe-photo-name'))), 'd.png', 'the view stays on the picked photo')

    // An impossible date keeps the user on d.png with the date's error.
    const date = await driver.findElement(By.css('.pe-drawer .df-input'))
    await date.click()
    await date.sendKeys('20240230')
    await driver.findElement(By.css('.pe-strip-item[title="e.png"]')).click()
    await waitToast(driver, /^「2024-02-30」不是有效日期/)
    assert.equal(await textOf(driver, await driver.findElement(By.css('.pe-photo-name'))), 'd.png')
    assert.equal(await driver.findElement(By.css('.pe-drawer .df-input')).getAttribute('value'), '2024-02-30')
    assert.equal((await storedNotes(driver))['d.png'].date, '')
    await screenshot(driver, 'notes-kept-on-bad-date')

    // Mended, then the view left through the sidebar.
    await driver.executeScript(`const el = arguments[0]; el.value = ''; el.dispatchEvent(new InputEvent('input', { bubbles: true }))`, date)
    await date.sendKeys('20240229')
    await goTo(driver, '首页')
    await poll(async () => (await storedNotes(driver))['d.png'].date === '2024-02-29', { what: 'd.png saved on leaving' })
  })

  test('a photo deleted from the library leaves the notes batch', async () => {
    const { driver } = app
    await (await waitFor(driver, '.library-card')).click()
    await poll(async () => (await driver.findElements(By.css('.photo-tile'))).length === 6, { what: 'six tiles in the library' })
    const tile = await driver.executeScript(
      `return [...document.querySelectorAll('.photo-tile')].find((t) => t.textContent.includes('f.png') || (t.getAttribute('title') || '').includes('f.png'))`,
    )
    assert.ok(tile, 'the tile of f.png')
    await tile.click()
    await driver.actions({ async: true }).contextClick(tile).perform()
    await (await menuItemStarting(driver, '.tile-menu .browse-menu-item', '删除')).click()
    const confirm = await waitFor(driver, '.browse-modal.is-danger .browse-modal-actions .browse-btn:last-child')
    assert.equal(await confirm.getText(), '彻底删除')
    await confirm.click()
    await poll(async () => (await driver.findElements(By.css('.photo-tile'))).length === 5, { what: 'the photo deleted' })
    await driver.actions().sendKeys(Key.ESCAPE).perform()
    await goTo(driver, '照片备注')
    await poll(async () => (await driver.findElements(By.css('.pe-tile'))).length === 5, { what: 'five photos in the batch' })
    assert.equal((await driver.findElements(By.css(tileSelector('f.png')))).length, 0, 'f.png left the batch')
  })
})

describe('the notes workspace kept while other views are shown', () => {
  let app
  let work
  const PHOTOS = 40
  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'moravel-notes-kept-'))
    app = await launch()
    await setUpLibraryAndAccount(app.driver, join(work, 'library'))
    await seedCatalogue(app.driver, { photos: PHOTOS, albums: 1 })
    await app.driver.navigate().refresh()
    await waitFor(app.driver, '.home-dashboard .album-card:not(.is-create)')
  })
  after(async () => {
    await app?.quit()
    if (work) rmSync(work, { recursive: true, force: true })
  })

  /** What the notes grid shows: its scroll offset, the selected and the active photo. */
  const gridState = (driver) =>
    driver.executeScript(`const area = document.querySelector('.pe-grid-area')
      const names = (css) => [...document.querySelectorAll(css)].map((t) => t.querySelector('.pe-tile-name').textContent.trim())
      return area && { tiles: document.querySelectorAll('.pe-tile').length, scrollTop: Math.round(area.scrollTop),
        selected: names('.pe-tile.is-selected').sort(), active: names('.pe-tile.is-active')[0] ?? null,
        hint: !!document.querySelector('.pe-drawer .pe-hint') }`)

  test('selection and scroll are there again after a look at the home page', async () => {
    const { driver } = app
    try {
      const entry = await libraryNotesEntry(driver, PHOTOS)
      await entry.click()
      await poll(async () => (await gridState(driver))?.tiles === PHOTOS, { what: 'the notes grid' })
      // the grid scrolled as a wheel would (the wheel of X does not reach the page under Xvfb here)
      await driver.executeScript(`document.querySelector('.pe-grid-area').scrollBy(0, 400)`)
      await poll(async () => (await gridState(driver)).scrollTop >= 200, { what: 'the grid scrolled' })
      // two photos in sight picked, the second with Ctrl
      const visible = await driver.executeScript(`const area = document.querySelector('.pe-grid-area').getBoundingClientRect()
        return [...document.querySelectorAll('.pe-tile')].filter((t) => { const r = t.getBoundingClientRect(); return r.top >= area.top && r.bottom <= area.bottom }).slice(0, 2)`)
      assert.equal(visible.length, 2, 'two tiles in sight')
      await visible[0].click()
      await driver.actions().keyDown(Key.CONTROL).click(visible[1]).keyUp(Key.CONTROL).perform()
      const before = await poll(
        async () => {
          const s = await gridState(driver)
          return s.selected.length === 2 ? s : null
        },
        { what: 'two selected' },
      )

      await goTo(driver, '首页')
      await waitFor(driver, '.home-dashboard')
      await goTo(driver, '照片备注')
      await poll(async () => (await gridState(driver))?.tiles === PHOTOS, { what: 'the notes grid again' })
      let back = null
      await poll(
        async () => {
          back = await gridState(driver)
          return back.selected.length === before.selected.length && Math.abs(back.scrollTop - before.scrollTop) <= 2
        },
        { what: 'the same selection and scroll', timeoutMs: 5000 },
      ).catch((e) => {
        throw new Error(`${e.message}: before ${JSON.stringify(before)}, after ${JSON.stringify(back)}`)
      })
      assert.deepEqual(back, before)
    } catch (e) {
      await screenshot(driver, 'notes-kept-failure').catch(() => {})
      throw e
    }
  })

  test('at the default width the status bar\'s texts fit on one line, and the list head covers the rows under it', async () => {
    const { driver } = app
    /**
     * The help and the count of the status bar: cut off (wider than its box),
     * and the parts of it broken over two lines (the help may take two lines,
     * but only between its parts; the count takes one).
     */
    const statusFit = () =>
      driver.executeScript(`const lines = (el) => {
          const range = document.createRange()
          range.selectNodeContents(el)
          return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size
        }
        const help = document.querySelector('.pe-status-help')
        const count = document.querySelector('.pe-status-count')
        const parts = [...help.querySelectorAll('.pe-status-part')]
        return { help: help.textContent, count: count.textContent, cut: [help, count].some((el) => el.scrollWidth > el.clientWidth),
          broken: [count, ...parts].filter((el) => lines(el) > 1).map((el) => el.textContent) }`)
    const fits = (s) => !s.cut && s.broken.length === 0
    try {
      assert.equal(await driver.executeScript('return innerWidth'), 1280)
      await poll(async () => (await gridState(driver))?.tiles === PHOTOS, { what: 'the notes grid' })
      const grid = await statusFit()
      assert.equal(grid.help, '单击选中 · Ctrl 多选 · Shift 连选 · 空白处拖拽框选 / 点击清空 · 右键更多 · 双击进入大图 · Ctrl + A 全选')
      assert.ok(fits(grid), JSON.stringify(grid))

      await (await waitFor(driver, '.pe-header .view-toggle')).click()
      await poll(async () => (await driver.findElements(By.css('.pe-list .photo-list-row'))).length === PHOTOS, { what: 'the list view' })
      const list = await statusFit()
      assert.equal(list.help, '单击选中 · Ctrl 多选 · Shift 连选 · 空白处拖拽框选 / 点击清空 · 右键更多 · 双击进入大图 · 点表头排序 · Ctrl + A 全选')
      assert.ok(fits(list), JSON.stringify(list))

      await driver.executeScript(`document.querySelector('.pe-grid-area').scrollTop = 300`)
      const cover = await poll(
        () =>
          driver.executeScript(`const area = document.querySelector('.pe-grid-area')
            if (area.scrollTop < 300) return null
            const top = area.getBoundingClientRect().top + area.clientTop
            const head = document.querySelector('.pe-list .photo-list-head').getBoundingClientRect()
            const peeking = [...document.querySelectorAll('.pe-list .photo-list-row')].filter((r) => {
              const b = r.getBoundingClientRect()
              return Math.min(b.bottom, head.top) - Math.max(b.top, top) > 0.5
            }).length
            return { gap: head.top - top, peeking }`),
        { what: 'the list scrolled' },
      )
      await screenshot(driver, 'notes-list-scrolled')
      assert.deepEqual(cover, { gap: 0, peeking: 0 })
    } catch (e) {
      await screenshot(driver, 'notes-status-failure').catch(() => {})
      throw e
    } finally {
      if ((await driver.findElements(By.css('.pe-list'))).length) await (await waitFor(driver, '.pe-header .view-toggle')).click()
    }
  })

  test('"备注" in the lightbox opens the workspace on its photo', async () => {
    const { driver } = app
    try {
      await goTo(driver, '首页')
      await (await waitFor(driver, '.home-dashboard .album-card:not(.is-create)')).click()
      const tile = await poll(async () => (await driver.findElements(By.css('.photo-tile')))[2] ?? null, { what: 'album tiles' })
      // the album view slides in: the double-click waits until the tile stays put
      let last = null
      await poll(
        async () => {
          const rect = JSON.stringify(await tile.getRect())
          const still = rect === last
          last = rect
          return still
        },
        { what: 'the album view to settle' },
      )
      await driver.actions({ async: true }).doubleClick(tile).perform()
      await waitFor(driver, '.lb-backdrop .lb-img')
      const name = await poll(() => driver.executeScript(`return document.querySelector('.lb-bottom .file-name')?.textContent.trim() || null`), {
        what: 'the lightbox name',
      })
      const noteButton = await poll(
        async () => {
          for (const b of await driver.findElements(By.css('.lb-bottom-actions .icon-btn'))) if ((await b.getText()).trim() === '备注') return b
          return null
        },
        { what: 'the lightbox "备注"' },
      )
      await noteButton.click()
      let shown = null
      await poll(
        async () => {
          shown = await gridState(driver)
          return shown?.tiles === 1 && shown.active !== null && !shown.hint
        },
        { what: 'the workspace on the photo', timeoutMs: 10_000 },
      ).catch((e) => {
        throw new Error(`${e.message}: ${JSON.stringify(shown)}`)
      })
      assert.equal(shown.active, name)
    } catch (e) {
      await screenshot(driver, 'notes-lightbox-failure').catch(() => {})
      throw e
    }
  })
})
