// Browsing a seeded account in the real program: the album view pages its
// tiles, clicks and the rubber band select what a user expects, the context
// menu acts, and deleting an album asks first and keeps its photos.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { By, Key, Origin } from 'selenium-webdriver'
import { launch, poll, screenshot, sleep, waitFor } from './harness.mjs'
import { setUpLibraryAndAccount } from './import-helpers.mjs'
import { seedCatalogue } from './browse-helpers.mjs'

const count = (driver, css) => driver.executeScript(`return document.querySelectorAll(arguments[0]).length`, css)
const bodyText = (driver) => driver.executeScript('return document.body.innerText')

// WebKit's automation drops held modifier keys from mouse clicks, so clicks
// with Shift or Ctrl are dispatched as the page would receive them.
async function clickTile(driver, index, modifier) {
  if (!modifier) {
    const tiles = await driver.findElements(By.css('.photo-tile'))
    await driver.actions({ async: true }).click(tiles[index]).perform()
    await sleep(600) // past the double-click interval
    return
  }
  await driver.executeScript(
    `const [i, mod] = arguments
     document.querySelectorAll('.photo-tile')[i].dispatchEvent(new MouseEvent('click', {
       bubbles: true, cancelable: true, detail: 1, shiftKey: mod === 'shift', ctrlKey: mod === 'ctrl' }))`,
    index,
    modifier,
  )
}

async function menuItem(driver, label) {
  const items = await driver.findElements(By.css('.tile-menu .browse-menu-item'))
  for (const item of items) if ((await item.getText()).startsWith(label)) return item
  throw new Error(`no menu item ${label}`)
}

describe('browsing a seeded account', () => {
  let app
  let work
  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'moravel-browse-'))
    app = await launch()
    await setUpLibraryAndAccount(app.driver, join(work, 'library'))
    await seedCatalogue(app.driver, { photos: 500, bigAlbum: 500, albums: 2 })
    await app.driver.navigate().refresh()
    await waitFor(app.driver, '.home-dashboard .album-card:not(.is-create)')
  })
  after(async () => {
    await app?.quit()
    if (work) rmSync(work, { recursive: true, force: true })
  })

  test('the dashboard shows the library and the albums with their counts', async () => {
    const { driver } = app
    await poll(async () => /总收录\s*500\s*张照片/.test(await bodyText(driver)), { what: 'the library total' })
    const texts = await driver.executeScript(
      `return [...document.querySelectorAll('.album-card:not(.is-create) .album-card-body')].map((c) => c.textContent)`,
    )
    assert.match(texts[0], /大相册[\s\S]*500 张/)
    assert.match(texts[1], /相册1[\s\S]*250 张/)
    await screenshot(driver, 'browse-dashboard')
  })

  test('an album of 500 shows 60 tiles, more after scrolling', async () => {
    const { driver } = app
    await driver.findElement(By.css('.album-card:not(.is-create)')).click()
    await poll(async () => (await count(driver, '.photo-tile')) === 60, { what: '60 tiles' })
    assert.match(await driver.findElement(By.css('.album-more')).getText(), /继续向下滚动加载剩余 440 张/)
    await screenshot(driver, 'browse-album')
    await driver.executeScript(`const b = document.querySelector('.album-body'); b.scrollTop = b.scrollHeight`)
    await poll(async () => (await count(driver, '.photo-tile')) > 60, { what: 'more tiles' })
  })

  test('click, Shift-click and Ctrl-click select what a user expects', async () => {
    const { driver } = app
    await driver.executeScript(`document.querySelector('.album-body').scrollTop = 0`)
    await clickTile(driver, 1)
    await clickTile(driver, 4, 'shift')
    assert.equal(await count(driver, '.photo-tile.is-selected'), 4)
    await clickTile(driver, 2, 'ctrl')
    assert.equal(await count(driver, '.photo-tile.is-selected'), 3)
    const selected = await driver.executeScript(
      `return [...document.querySelectorAll('.photo-tile')].map((t, i) => t.classList.contains('is-selected') ? i : -1).filter((i) => i >= 0)`,
    )
    assert.deepEqual(selected, [1, 3, 4])
  })

  test('a rubber band from empty space selects the tiles it touches', async () => {
    const { driver } = app
    const body = await driver.findElement(By.css('.album-body'))
    const tiles = await driver.findElements(By.css('.photo-tile'))
    const first = await tiles[0].getRect()
    const second = await tiles[1].getRect()
    const bodyRect = await body.getRect()
    // From the body's padding left of the first tile, to inside the second tile of the first row.
    const startX = Math.round(bodyRect.x + 6)
    const startY = Math.round(first.y + 10)
    await driver.actions({ async: true })
      .move({ x: startX, y: startY, origin: Origin.VIEWPORT })
      .press()
      .move({ x: Math.round(second.x + 20), y: startY + 20, origin: Origin.VIEWPORT, duration: 200 })
      .release()
      .perform()
    const selected = await driver.executeScript(
      `return [...document.querySelectorAll('.photo-tile')].map((t, i) => t.classList.contains('is-selected') ? i : -1).filter((i) => i >= 0)`,
    )
    assert.deepEqual(selected, [0, 1])
  })

  test('the context menu removes photos from the album only and keeps them in the library', async () => {
    const { driver } = app
    const tiles = await driver.findElements(By.css('.photo-tile'))
    await driver.actions({ async: true }).contextClick(tiles[0]).perform()
    await waitFor(driver, '.tile-menu')
    assert.match(await driver.executeScript(`return document.querySelector('.tile-menu-head').textContent`), /已选 2 张/)
    await screenshot(driver, 'browse-context-menu')
    await (await menuItem(driver, '删除…')).click()
    const confirm = await waitFor(driver, '.browse-modal.is-danger .browse-modal-actions .browse-btn:last-child')
    assert.equal(await confirm.getText(), '仅从此相册删除')
    await confirm.click()
    await poll(async () => (await driver.findElement(By.css('.album-badge')).getText()) === '498', { what: 'the album count to drop' })
    await driver.actions().sendKeys(Key.ESCAPE).perform()
    await poll(async () => (await count(driver, '.album-overlay')) === 0, { what: 'the album view to close' })
    await poll(async () => /总收录\s*500\s*张照片/.test(await bodyText(driver)), { what: 'the library to keep 500' })
  })

  test('deleting an album asks twice and keeps the photos in the library', async () => {
    const { driver } = app
    // The card's tools show on hover; the button is pressed as a user would after hovering.
    await driver.executeScript(`document.querySelector('.album-card:not(.is-create) .album-card-tools .is-danger').click()`)
    await waitFor(driver, '.browse-modal[aria-label="删除相册"]')
    assert.match(await bodyText(driver), /即将删除相册【大相册】/)
    await driver.findElement(By.css('.browse-modal[aria-label="删除相册"] .browse-modal-actions .browse-btn:last-child')).click()
    const second = await waitFor(driver, '.danger-layer .browse-modal')
    assert.match(await second.getText(), /相册内的照片将会保留在【Moravel总库】中/)
    await second.findElement(By.css('.is-danger')).click()
    await poll(async () => !/大相册/.test(await bodyText(driver)), { what: 'the album to go' })
    // The totals count up again after the change.
    await poll(async () => /总收录\s*500\s*张照片/.test(await bodyText(driver)), { what: 'the library to keep 500' })
    assert.equal(await count(driver, '.album-card:not(.is-create)'), 2)
  })
})
