// A person who is logged in and clicks at once after a restart: the window
// draws what depends on the account only once the account is known, so
// "图像处理" clicked the moment "首页" shows opens the workshop, and no log-in
// dialog ever shows. A few starts, since the click has to come early.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync, readdirSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import { By } from 'selenium-webdriver'
import { freshHome, launch, poll, screenshot } from './harness.mjs'
import { setUpLibraryAndAccount } from './import-helpers.mjs'

const STARTS = 3

/** Whether the page's local storage on disk holds each key. */
function storedKeys(dataDir, keys) {
  const dir = join(dataDir, 'EBWebView', 'localstorage')
  if (!existsSync(dir)) return false
  const files = readdirSync(dir).map((name) => readFileSync(join(dir, name)))
  return keys.every((key) => files.some((bytes) => bytes.includes(Buffer.from(key))))
}

/** The sidebar's "图像处理" once "首页" is there, else null: one look, so the click can follow at once. */
const toolsOnceHomeShows = (driver) =>
  driver.executeScript(`
    const items = [...document.querySelectorAll('.sidebar .nav-item')]
    if (!items.some((e) => e.textContent.includes('首页'))) return null
    return items.find((e) => e.textContent.includes('图像处理')) ?? null`)

const accountShown = async (driver) =>
  /tester/.test(await driver.executeScript('const u = document.querySelector(".user-actions"); return u ? u.textContent : ""'))

describe('the first click after a restart', () => {
  const home = freshHome()
  const kept = { ...home, cleanup: () => {} }
  let app

  before(async () => {
    app = await launch({ home: kept })
    await setUpLibraryAndAccount(app.driver, join(home.home, 'library'))
    // The log-in and the seen welcome guide are on disk before the program goes.
    await poll(() => storedKeys(home.dataDir, ['moravel:current-user', 'moravel:welcome-done']), { what: 'the log-in kept on disk' })
    await app.quit()
    app = null
  })
  after(async () => {
    await app?.quit()
    home.cleanup()
  })

  test('"图像处理" clicked as soon as "首页" shows opens the workshop, and no log-in dialog shows', async () => {
    for (let start = 1; start <= STARTS; start++) {
      app = await launch({ home: kept, waitForApp: false })
      const { driver } = app
      const tools = await poll(() => toolsOnceHomeShows(driver), { what: '"首页" in the sidebar', intervalMs: 5 })
      await tools.click()
      const seen = await poll(
        () =>
          driver.executeScript(`
            if (document.querySelector('.auth-dialog')) return 'the log-in dialog'
            const ws = document.querySelector('[data-testid="photo-workshop"]')
            return ws && ws.getClientRects().length > 0 ? 'the workshop' : null`),
        { what: 'the workshop or the log-in dialog' },
      )
      if (seen !== 'the workshop') await screenshot(driver, `start-account-click-${start}`)
      assert.equal(seen, 'the workshop', `start ${start}`)
      await poll(() => accountShown(driver), { what: 'the account shown' })
      assert.equal((await driver.findElements(By.css('.auth-dialog'))).length, 0, `start ${start}: no log-in dialog`)
      await app.quit()
      app = null
    }
  })
})
