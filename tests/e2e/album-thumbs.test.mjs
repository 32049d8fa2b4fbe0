// Thumbnails stay loaded when photos change albums: after adding selected
// library photos to an album, every tile on screen still shows its image.
import { after, before, describe, test } from 'node:test'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { By } from 'selenium-webdriver'
import { launch, poll, screenshot, sleep, waitFor } from './harness.mjs'
import { setUpLibraryAndAccount } from './import-helpers.mjs'
import { openLibraryWhenCounted, seedCatalogue } from './browse-helpers.mjs'

/** Tiles on screen, and those whose image is not loaded. */
const tileImages = (driver) =>
  driver.executeScript(
    `const imgs = [...document.querySelectorAll('.photo-tile img')]
     return { shown: imgs.length, broken: imgs.filter((i) => !i.complete || i.naturalWidth === 0).length }`,
  )

async function allTilesLoaded(driver, count, what) {
  await poll(
    async () => {
      const { shown, broken } = await tileImages(driver)
      return shown === count && broken === 0
    },
    { what, timeoutMs: 60_000 },
  )
}

describe('thumbnails after album changes', () => {
  let app
  let work
  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'moravel-thumbs-'))
    app = await launch()
    await setUpLibraryAndAccount(app.driver, join(work, 'library'))
    await seedCatalogue(app.driver, { photos: 12, albums: 2 })
    await app.driver.navigate().refresh()
  })
  after(async () => {
    await app?.quit()
    if (work) rmSync(work, { recursive: true, force: true })
  })

  test('adding selected library photos to an album keeps every tile loaded', async () => {
    const { driver } = app
    await openLibraryWhenCounted(driver, 12)
    await allTilesLoaded(driver, 12, 'the 12 library tiles loaded')

    const tiles = await driver.findElements(By.css('.photo-tile'))
    await driver.actions({ async: true }).click(tiles[0]).perform()
    await sleep(600) // past the double-click interval
    for (const i of [1, 2]) {
      await driver.executeScript(
        `document.querySelectorAll('.photo-tile')[arguments[0]].dispatchEvent(new MouseEvent('click', {
           bubbles: true, cancelable: true, detail: 1, ctrlKey: true }))`,
        i,
      )
    }
    await driver.actions({ async: true }).contextClick(tiles[0]).perform()
    await waitFor(driver, '.tile-menu')
    for (const item of await driver.findElements(By.css('.tile-menu .browse-menu-item'))) {
      if ((await item.getText()).startsWith('加入相册')) {
        await item.click()
        break
      }
    }
    await waitFor(driver, '.add-modal')
    // the photos are seeded into 相册1 and 相册2 in turn: 相册2 is new for the first one
    await driver.findElement(By.css('.add-modal .album-tick:last-of-type input')).click()
    const buttons = await driver.findElements(By.css('.add-modal button'))
    for (const b of buttons) if ((await b.getText()).trim() === '确定') await b.click()
    await poll(async () => (await driver.findElements(By.css('.add-modal'))).length === 0, { what: 'the dialog closed' })
    await poll(async () => /已把 \d+ 张照片加入/.test(await driver.executeScript('return document.body.innerText')), {
      what: 'the add toast',
    })
    await allTilesLoaded(driver, 12, 'every tile loaded after the add')
    await screenshot(driver, 'thumbs-after-add')
  })
})
