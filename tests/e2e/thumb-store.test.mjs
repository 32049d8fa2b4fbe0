// Thumbnails leave the photo records for a database of their own: a catalogue
// written the older way (thumbnails inside the records) opens, shows every
// tile while its thumbnails move in the background, and a move stopped
// half-way is finished at the next start.
import { after, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { freshHome, launch, poll, screenshot } from './harness.mjs'
import { setUpLibraryAndAccount } from './import-helpers.mjs'
import { openLibraryWhenCounted, seedCatalogue, thumbnailState } from './browse-helpers.mjs'

const PHOTOS = 24


/** Every tile of the open library shows a loaded image. */
async function allTilesShown(driver, what) {
  await poll(
    async () => {
      const { shown, broken } = await driver.executeScript(
        `const imgs = [...document.querySelectorAll('.photo-tile img')]
         return { shown: imgs.length, broken: imgs.filter((i) => !i.complete || i.naturalWidth === 0).length }`,
      )
      return shown === PHOTOS && broken === 0
    },
    { what, timeoutMs: 60_000 },
  )
}

async function fullyMoved(driver, what) {
  await poll(async () => {
    const s = await thumbnailState(driver)
    return s.inside === 0 && s.apart === PHOTOS
  }, { what, timeoutMs: 60_000 })
  const s = await thumbnailState(driver)
  assert.deepEqual(s, { photos: PHOTOS, inside: 0, apart: PHOTOS, wrong: [] })
}

describe('thumbnails move out of the photo records', () => {
  const work = mkdtempSync(join(tmpdir(), 'moravel-thumb-store-'))
  after(() => rmSync(work, { recursive: true, force: true }))

  test('a catalogue written the older way opens, shows every tile and is converted in the background', async () => {
    const app = await launch()
    try {
      const { driver } = app
      await setUpLibraryAndAccount(driver, join(work, 'library-a'))
      await seedCatalogue(driver, { photos: PHOTOS, distinct: true })
      assert.deepEqual(await thumbnailState(driver), { photos: PHOTOS, inside: PHOTOS, apart: 0, wrong: [] })
      await driver.navigate().refresh()
      await openLibraryWhenCounted(driver, PHOTOS)
      await allTilesShown(driver, 'every tile of the older catalogue shown')
      await fullyMoved(driver, 'the thumbnails moved out of the records')
      // tiles read before the move still show, and so do those read after it
      await allTilesShown(driver, 'every tile shown after the move')
      await driver.navigate().refresh()
      await openLibraryWhenCounted(driver, PHOTOS)
      await allTilesShown(driver, 'every tile shown from the thumbnail database')
    } catch (e) {
      await screenshot(app.driver, 'thumb-store-convert')
      throw e
    } finally {
      await app.quit()
    }
  })

  test('a move stopped half-way is finished at the next start', async () => {
    const home = freshHome()
    const keep = { ...home, cleanup: () => {} }
    try {
      // the state a stop leaves: a third moved, a third copied but still inside, a third untouched
      const first = await launch({ home: keep })
      try {
        await setUpLibraryAndAccount(first.driver, join(work, 'library-b'))
        await seedCatalogue(first.driver, { photos: PHOTOS, distinct: true, apart: PHOTOS / 3, copied: PHOTOS / 3 })
        assert.deepEqual(await thumbnailState(first.driver), { photos: PHOTOS, inside: (PHOTOS * 2) / 3, apart: (PHOTOS * 2) / 3, wrong: [] })
      } finally {
        await first.quit()
      }
      const app = await launch({ home: keep })
      try {
        await openLibraryWhenCounted(app.driver, PHOTOS)
        await allTilesShown(app.driver, 'every tile shown while the move goes on')
        await fullyMoved(app.driver, 'the rest of the thumbnails moved')
      } catch (e) {
        await screenshot(app.driver, 'thumb-store-resume')
        throw e
      } finally {
        await app.quit()
      }
    } finally {
      home.cleanup()
    }
  })
})
