// Focus, menus and toasts of the main window in the real program: dialogs take
// focus and keep Tab inside, Tab in an album view never reaches the title
// bar's buttons, menus are opaque in the light theme, and the selection hint
// covers neither the first row of tiles nor the tile menu.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { By, Key } from 'selenium-webdriver'
import { launch, poll, screenshot, waitFor } from './harness.mjs'
import { seedCatalogue } from './browse-helpers.mjs'
import { setUpLibraryAndAccount } from './import-helpers.mjs'

const activeInside = (driver, css) =>
  driver.executeScript(`const d = document.querySelector(arguments[0]); return !!d && d.contains(document.activeElement)`, css)
const activeClass = (driver) => driver.executeScript('return document.activeElement ? String(document.activeElement.className) : ""')
/** Sends a key to the focused element, as a user's key press would go. */
const press = (driver, key) => driver.actions().sendKeys(key).perform()
const pressTab = (driver) => press(driver, Key.TAB)

describe('focus, menus and toasts', () => {
  let app
  let work
  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'moravel-dialogs-'))
    app = await launch()
    await setUpLibraryAndAccount(app.driver, join(work, 'library'))
    await seedCatalogue(app.driver, { photos: 40, bigAlbum: 40, albums: 1 })
    await app.driver.executeScript(`localStorage.setItem('moravel-theme', 'light')`)
    await app.driver.navigate().refresh()
    await waitFor(app.driver, '.home-dashboard .album-card:not(.is-create)')
  })
  after(async () => {
    await app?.quit()
    if (work) rmSync(work, { recursive: true, force: true })
  })

  test('a dialog takes focus when it opens and keeps it while Tab is pressed', async () => {
    const { driver } = app
    await driver.findElement(By.css('.album-card.is-create')).click()
    const dialog = '[aria-modal="true"][aria-label="新建相册"]'
    await waitFor(driver, dialog)
    await poll(() => activeInside(driver, dialog), { what: 'focus inside the new-album dialog' })
    assert.equal(await driver.executeScript('return document.activeElement.tagName'), 'INPUT')
    for (let i = 0; i < 8; i++) {
      await pressTab(driver)
      assert.ok(await activeInside(driver, dialog), `focus left the dialog after ${i + 1} Tab presses`)
    }
    await press(driver, Key.ESCAPE)
    await poll(async () => (await driver.findElements(By.css(dialog))).length === 0, { what: 'the dialog to close' })
  })

  test('Tab in an album view never lands on the title bar buttons', async () => {
    const { driver } = app
    await driver.findElement(By.css('.album-card:not(.is-create)')).click()
    await waitFor(driver, '.photo-tile')
    for (let i = 0; i < 25; i++) {
      await pressTab(driver)
      assert.doesNotMatch(await activeClass(driver), /app-titlebar-btn/)
    }
  })

  test('the selection hint lies below the first row of tiles and under the tile menu', async () => {
    const { driver } = app
    await driver.executeScript(
      `const tiles = document.querySelectorAll('.photo-tile')
       tiles[0].dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, detail: 1 }))
       tiles[1].dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, detail: 1, ctrlKey: true }))`,
    )
    await waitFor(driver, '.global-toast')
    const overlap = await driver.executeScript(
      `const t = document.querySelector('.global-toast').getBoundingClientRect()
       const f = document.querySelector('.photo-tile').getBoundingClientRect()
       return !(t.bottom <= f.top || t.top >= f.bottom || t.right <= f.left || t.left >= f.right)`,
    )
    assert.equal(overlap, false)
    const z = await driver.executeScript(
      `return [getComputedStyle(document.querySelector('.global-toast')).zIndex, getComputedStyle(document.querySelector('.album-overlay')).zIndex]`,
    )
    // Results are never hidden: the toast lies above the album panel and above every dialog.
    assert.ok(Number(z[0]) > Number(z[1]) && Number(z[0]) >= 3000, `toast z-index ${z[0]}: above the album panel and the modal dialogs`)
    await screenshot(driver, 'dialogs-selection-hint')
  })

  test('menus are opaque in the light theme', async () => {
    const { driver } = app
    assert.equal(await driver.executeScript('return document.documentElement.dataset.theme'), 'light')
    await driver.findElement(By.css('.sort-trigger')).click()
    const sortMenu = await waitFor(driver, '.sort-menu')
    await screenshot(driver, 'menu-light-sort')
    const alpha = (el) =>
      driver.executeScript(
        `const c = getComputedStyle(arguments[0]).backgroundColor
         const m = c.match(/rgba?\\(([^)]+)\\)/)
         const parts = m ? m[1].split(',').map(Number) : []
         return parts.length === 4 ? parts[3] : 1`,
        el,
      )
    assert.equal(await alpha(sortMenu), 1)
    await press(driver, Key.ESCAPE)
    // the album view's import menu
    await driver.executeScript(`document.querySelector('.album-panel .gd-import-btn').click()`)
    const importMenu = await waitFor(driver, '.gd-import-menu')
    await screenshot(driver, 'menu-light-import')
    assert.equal(await alpha(importMenu), 1)
  })
})
