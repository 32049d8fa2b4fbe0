// The workshop's pictures outlive a full picture cache: with the host's cache
// held to a small size, photos taken into the workshop and then many display
// copies made (as the viewer makes them) still leave every tile and every
// stage copy there to be shown.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { createHash } from 'node:crypto'
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { By, Key } from 'selenium-webdriver'
import { freshHome, invokeHost, launch, poll, screenshot, startWindowManager, waitFor } from './harness.mjs'
import { answerFilesDialog, setUpLibraryAndAccount } from './import-helpers.mjs'
import { asyncJs, clickText, js } from './workshop-helpers.mjs'

const UI_TIMEOUT_MS = 30_000
const PHOTOS = 5
// Smaller than any one stage copy: without holding, each new picture would push out every other.
const CACHE_BYTES = 150_000

const sha256 = (path) => createHash('sha256').update(readFileSync(path)).digest('hex')

/** Every tile's picture and the stage copy of every item, asked of the host anew (not from WebKit's cache). */
const hostPictures = (driver) =>
  asyncJs(driver, async () => {
    const tiles = [...document.querySelectorAll('.ws-tile img')].map((img) => img.currentSrc || img.src)
    // each tile's stage copy is named like it, with the stage's edge
    const urls = [...tiles, ...tiles.map((u) => u.replace(/-400\.jpg$/, '-2048.jpg'))]
    const answers = await Promise.all(urls.map((u) => fetch(u, { cache: 'no-store' }).then((r) => r.status, () => 'failed')))
    return { urls, answers }
  })

/** The stage shows a picture: its canvas is sized and not one flat colour. */
const stageShowsPicture = (driver) =>
  js(driver, () => {
    const c = document.querySelector('[data-testid="ws-stage-canvas"]')
    if (!c || c.width === 0 || c.height === 0) return false
    const probe = document.createElement('canvas')
    probe.width = 32
    probe.height = 32
    const ctx = probe.getContext('2d')
    ctx.drawImage(c, 0, 0, 32, 32)
    const d = ctx.getImageData(0, 0, 32, 32).data
    const seen = new Set()
    for (let i = 0; i < d.length; i += 4) seen.add(`${d[i] >> 4},${d[i + 1] >> 4},${d[i + 2] >> 4}`)
    return seen.size > 8
  })

describe('workshop pictures and a full cache', () => {
  let app
  let stopWm
  let work
  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'moravel-workshop-cache-'))
    mkdirSync(join(work, 'photos'))
    for (let i = 0; i < PHOTOS; i++) {
      execFileSync('convert', ['-size', '1600x1200', '-seed', String(11 + i), 'plasma:fractal', join(work, 'photos', `p${i}.jpg`)])
    }
    stopWm = await startWindowManager()
    const home = freshHome()
    home.env.MORAVEL_DERIVED_CACHE_BYTES = String(CACHE_BYTES)
    app = await launch({ home })
  })
  after(async () => {
    await app?.quit()
    await stopWm?.()
    if (work) rmSync(work, { recursive: true, force: true })
  })

  test('every tile and the stage still show their pictures after the cache passed its cap', async () => {
    const { driver, env, proc } = app
    try {
      await setUpLibraryAndAccount(driver, join(work, 'library'))
      await clickText(driver, '.nav-item', '图像处理')
      await waitFor(driver, '[data-testid="photo-workshop"]')
      await (await waitFor(driver, '.photo-workshop .gd-import-btn')).click()
      await clickText(driver, '.gd-import-menu .gd-menu-item', '选择照片文件')
      await answerFilesDialog(proc.pid(), join(work, 'photos'), env)
      await poll(async () => (await driver.findElements(By.css('.ws-tile'))).length === PHOTOS, { what: 'the tiles', timeoutMs: 60_000 })

      // The viewer's display copies of the same photos push the cache far past its cap.
      for (let i = 0; i < PHOTOS; i++) {
        const path = join(work, 'photos', `p${i}.jpg`)
        for (const size of [700, 900, 1100]) await invokeHost(driver, 'display_copy', { path, hash: sha256(path), size })
      }

      const { urls, answers } = await hostPictures(driver)
      assert.equal(urls.length, 2 * PHOTOS)
      assert.ok(urls.every((u) => u.startsWith('moravel://localhost/__derived/')), JSON.stringify(urls))
      assert.deepEqual(answers, urls.map(() => 200), JSON.stringify(urls))
      const tilesShown = await js(driver, () => [...document.querySelectorAll('.ws-tile img')].every((img) => img.complete && img.naturalWidth > 0))
      assert.ok(tilesShown, 'every tile shows its picture')

      // Each item on the stage, one after another: all selected, so all are the working set.
      await driver.actions().keyDown(Key.CONTROL).sendKeys('a').keyUp(Key.CONTROL).perform()
      await poll(async () => (await driver.findElements(By.css('.ws-tile.is-selected'))).length === PHOTOS, { what: 'all selected' })
      await js(driver, () => document.querySelector('.ws-tile').focus())
      await driver.actions().sendKeys(Key.ENTER).perform()
      await waitFor(driver, '[data-testid="ws-stage-canvas"]')
      for (let i = 0; i < PHOTOS; i++) {
        await poll(() => stageShowsPicture(driver), { what: `item ${i + 1} on the stage`, timeoutMs: UI_TIMEOUT_MS })
        const toast = await js(driver, () => document.querySelector('.global-toast, .toast')?.innerText ?? '')
        assert.doesNotMatch(toast, /图片加载失败/)
        if (i + 1 < PHOTOS) {
          const before = await js(driver, () => document.querySelector('.ws-film.is-active img')?.src ?? '')
          await driver.actions().sendKeys(Key.ARROW_RIGHT).perform()
          await poll(async () => (await js(driver, () => document.querySelector('.ws-film.is-active img')?.src ?? '')) !== before, { what: 'the next item' })
        }
      }
      await screenshot(driver, 'workshop-cache-stage')
    } catch (e) {
      await screenshot(driver, 'workshop-cache-failure').catch(() => {})
      throw e
    }
  })
})

