// A workshop of 1,000 items after a restart: while it is restored it shows
// how far it has come ("N / 1000" beside "正在恢复上次的编辑现场…"); the whole
// list is there the moment it first shows (from the host's kept copies, not
// filled in as the files are read again), every tile in view shows its
// picture, also those whose copies the cache had let go (made again behind
// the list).
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { createHash } from 'node:crypto'
import { existsSync, readFileSync, rmSync } from 'node:fs'
import { join } from 'node:path'
import { freshHome, launch, poll, screenshot, startWindowManager } from './harness.mjs'
import { folderIntoNewWorkshop, itemCount, makeDistinctPhotos, openWorkshopAfterRestart, storedSceneItems, tileNames, tilesInViewShown } from './workshop-helpers.mjs'

const PHOTOS = 1000
/** Items whose kept copies are removed before the restart (all in the first rows). */
const DROPPED = [1, 2]

describe('a workshop of 1,000 items after a restart', () => {
  const home = freshHome()
  const kept = { ...home, cleanup: () => {} }
  const copies = join(home.env.XDG_CACHE_HOME, 'com.moravel.photo', 'derived')
  let app
  let stopWm
  let photos

  before(async () => {
    photos = makeDistinctPhotos(PHOTOS)
    stopWm = await startWindowManager(home.env)
    app = await launch({ home: kept })
  })
  after(async () => {
    await app?.quit()
    await stopWm?.()
    home.cleanup()
    photos?.cleanup()
  })

  test('counts while it is restored, shows the whole list at once, and every tile in view shows its picture', async () => {
    let { driver } = app
    await folderIntoNewWorkshop(app, join(photos.work, 'library'), photos.dir)
    await poll(async () => (await itemCount(driver)) === PHOTOS && !(await driver.executeScript(`return !!document.querySelector('.ws-progress')`)), {
      what: 'the intake done',
      timeoutMs: 300_000,
    })
    // Quit once the stored scene holds every item.
    await poll(async () => (await storedSceneItems(driver)) === PHOTOS, { what: 'the scene stored', timeoutMs: 60_000 })
    await app.quit()

    for (const i of DROPPED) {
      const hash = createHash('sha256').update(readFileSync(join(photos.dir, photos.names[i]))).digest('hex')
      for (const edge of [400, 2048]) {
        const file = join(copies, `${hash}-${edge}.jpg`)
        assert.ok(existsSync(file), file)
        rmSync(file)
      }
    }

    app = await launch({ home: kept })
    ;({ driver } = app)
    // How many tiles the grid holds the first time one of them is shown (checked
    // at every frame), and each count the restore showed beside its title.
    await openWorkshopAfterRestart(driver, () =>
      driver.executeScript(`
        window.__firstTiles = 0
        window.__counts = []
        const shown = () => {
          const tile = document.querySelector('.ws-tile')
          if (tile && tile.getClientRects().length > 0) window.__firstTiles = document.querySelectorAll('.ws-tile').length
          else requestAnimationFrame(shown)
        }
        requestAnimationFrame(shown)
        const mo = new MutationObserver(() => {
          const text = document.querySelector('[data-testid=ws-restoring] [data-testid=ws-restore-count]')?.textContent.trim()
          if (text && text !== window.__counts.at(-1)) window.__counts.push(text)
          if (window.__firstTiles) mo.disconnect()
        })
        mo.observe(document.body, { subtree: true, childList: true, characterData: true })`),
    )
    try {
      await poll(() => driver.executeScript('return window.__firstTiles'), { what: 'the first tiles', timeoutMs: 120_000 })
      assert.equal(await driver.executeScript('return window.__firstTiles'), PHOTOS)
      // Counted up to the whole list, with a count part of the way.
      const counts = await driver.executeScript('return window.__counts')
      const done = counts.map((c) => /^(\d+) \/ (\d+)$/.exec(c)).map((m) => (m && Number(m[2]) === PHOTOS ? Number(m[1]) : -1))
      assert.ok(done.length > 0 && done.every((n, i) => n >= 0 && (i === 0 || n >= done[i - 1])), JSON.stringify(counts))
      assert.ok(done.some((n) => n > 0 && n < PHOTOS), JSON.stringify(counts))
      await poll(() => tilesInViewShown(driver, true), { what: 'every tile in view showing its picture', timeoutMs: 60_000 })
      assert.deepEqual(await tileNames(driver), photos.names)
      await screenshot(driver, 'workshop-restore')
    } catch (e) {
      await screenshot(driver, 'workshop-restore-failure').catch(() => {})
      throw e
    }
  })
})
