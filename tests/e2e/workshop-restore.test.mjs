// A workshop of 1,000 items after a restart: the whole list is there the
// moment it first shows (from the host's kept copies, not filled in as the
// files are read again), every tile in view shows its picture, also those
// whose copies the cache had let go (made again behind the list).
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { createHash } from 'node:crypto'
import { existsSync, readFileSync, rmSync } from 'node:fs'
import { join } from 'node:path'
import { freshHome, launch, poll, screenshot, startWindowManager, waitFor } from './harness.mjs'
import { answerFolderDialog, setUpLibraryAndAccount } from './import-helpers.mjs'
import { asyncJs, clickText, itemCount, js, makeDistinctPhotos, openWorkshopAfterRestart, tileNames } from './workshop-helpers.mjs'

const PHOTOS = 1000
/** Items whose kept copies are removed before the restart (all in the first rows). */
const DROPPED = [1, 2]

/** Every tile that lies in the grid's view shows its picture. */
const tilesInViewShown = (driver) =>
  js(driver, () => {
    const wrap = document.querySelector('.ws-scroller') ?? document.documentElement
    const view = wrap.getBoundingClientRect()
    const tiles = [...document.querySelectorAll('.ws-tile')].filter((t) => {
      const r = t.getBoundingClientRect()
      return r.bottom > Math.max(0, view.top) && r.top < Math.min(window.innerHeight, view.bottom)
    })
    return tiles.length > 0 && tiles.every((t) => {
      const img = t.querySelector('img')
      return img && img.complete && img.naturalWidth > 0 && img.currentSrc.includes('/__derived/')
    })
  })

/** The items the stored scene holds: its whole record and the journal records after it, read from the page's database. */
const storedSceneItems = (driver) =>
  asyncJs(driver, () => new Promise((resolve) => {
    const open = indexedDB.open('MoraVelDB2')
    open.onerror = () => resolve(-1)
    open.onsuccess = () => {
      const req = open.result.transaction('sessions').objectStore('sessions').getAll()
      req.onerror = () => resolve(-1)
      req.onsuccess = () => {
        const all = req.result.filter((r) => String(r.id).startsWith('workshop:'))
        const base = all.find((r) => r.kind === 'workshop')
        const name = base?.payload?.journal
        const added = all.filter((r) => r.kind !== 'workshop' && r.payload?.journal === name).reduce((n, r) => n + r.payload.photos.length, 0)
        open.result.close()
        resolve(base ? base.payload.photos.length + added : 0)
      }
    }
  }))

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

  test('shows the whole list at once, and every tile in view shows its picture', async () => {
    let { driver, env, proc } = app
    await setUpLibraryAndAccount(driver, join(photos.work, 'library'))
    await clickText(driver, '.nav-item', '图像处理')
    await waitFor(driver, '[data-testid="photo-workshop"]')
    await clickText(driver, '.photo-workshop .gd-import-btn', '导入照片')
    await clickText(driver, '.gd-import-menu .gd-menu-item', '选择整个文件夹')
    await answerFolderDialog(proc.pid(), photos.dir, env)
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
    // How many tiles the grid holds the first time it holds any.
    await openWorkshopAfterRestart(driver, () =>
      driver.executeScript(`
        window.__firstTiles = 0
        const mo = new MutationObserver(() => {
          const n = document.querySelectorAll('.ws-tile').length
          if (n > 0) { window.__firstTiles = n; mo.disconnect() }
        })
        mo.observe(document.body, { subtree: true, childList: true })`),
    )
    try {
      await poll(() => driver.executeScript('return window.__firstTiles'), { what: 'the first tiles', timeoutMs: 120_000 })
      assert.equal(await driver.executeScript('return window.__firstTiles'), PHOTOS)
      await poll(() => tilesInViewShown(driver), { what: 'every tile in view showing its picture', timeoutMs: 60_000 })
      assert.deepEqual(await tileNames(driver), photos.names)
      await screenshot(driver, 'workshop-restore')
    } catch (e) {
      await screenshot(driver, 'workshop-restore-failure').catch(() => {})
      throw e
    }
  })
})
