// A long workshop intake cut short by kill -9: every item the workshop had
// taken in at least 2 s before the kill is there again after the restart,
// in order and once. The count is read from the workshop's header while the
// intake runs; each reading is kept with the time its answer came back.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { join } from 'node:path'
import { freshHome, launch, poll, screenshot, startWindowManager } from './harness.mjs'
import { folderIntoNewWorkshop, itemCount, makeDistinctPhotos, openWorkshopAfterRestart, tileNames } from './workshop-helpers.mjs'

const PHOTOS = 1000
/** Killed once the workshop holds this many (a long list) and has been taking items in for this long. */
const KILL_AT = 800
const MIN_RUN_MS = 2500
const SAFE_MS = 2000

describe('a workshop intake killed half-way', () => {
  const home = freshHome()
  const kept = { ...home, cleanup: () => {} }
  let app
  let stopWm
  let photos

  before(async () => {
    photos = makeDistinctPhotos(PHOTOS, 1600, 1200)
    stopWm = await startWindowManager(home.env)
    app = await launch({ home: kept })
  })
  after(async () => {
    await app?.quit()
    await stopWm?.()
    home.cleanup()
    photos?.cleanup()
  })

  test('every item taken in 2 s before the kill comes back, in order, once', async (t) => {
    let { driver, proc } = app
    await folderIntoNewWorkshop(app, join(photos.work, 'library'), photos.dir)

    const readings = []
    let firstSeen = 0
    for (;;) {
      const n = await itemCount(driver)
      const at = Date.now()
      readings.push({ n, at })
      if (n > 0 && !firstSeen) firstSeen = at
      if (n >= KILL_AT && at - firstSeen >= MIN_RUN_MS) break
      if (n === PHOTOS) break
    }
    proc.kill()
    const killedAt = Date.now()
    await proc.waitExit().catch(() => {})
    await app.quit()
    const atKill = readings.at(-1).n
    // On a fast machine the intake can end before the kill lands: then this run shows nothing.
    if (atKill === PHOTOS) return t.skip('the intake ended before the kill landed')
    const safe = Math.max(0, ...readings.filter((r) => r.at <= killedAt - SAFE_MS).map((r) => r.n))
    assert.ok(safe > 0, JSON.stringify(readings))
    t.diagnostic(`taken in at the kill ${atKill}, 2 s before it ${safe}`)

    app = await launch({ home: kept })
    ;({ driver } = app)
    await openWorkshopAfterRestart(driver)
    await poll(async () => (await itemCount(driver)) > 0 && !(await driver.executeScript(`return !!document.querySelector('.ws-progress')`)), {
      what: 'the items taken in before the kill restored',
      timeoutMs: 120_000,
    }).catch(async (e) => {
      await screenshot(driver, 'workshop-kill-empty').catch(() => {})
      throw e
    })
    const restored = await tileNames(driver)
    const lost = Math.max(0, atKill - restored.length)
    t.diagnostic(`restored ${restored.length}, lost ${lost}`)
    // A leading part of the folder, in order, without gaps or repeats, holding all taken in 2 s before.
    assert.deepEqual(restored, photos.names.slice(0, restored.length))
    assert.ok(restored.length >= safe, `${restored.length} restored, ${safe} taken in 2 s before the kill`)
    await screenshot(driver, 'workshop-kill-restored')
  })
})
