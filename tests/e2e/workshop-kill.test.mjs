// A long workshop intake cut short by kill -9: what the workshop had taken in
// by then was written as it came in, and is there again after the restart.
// Small pictures make the host's answers come back to back, which keeps the
// page busy the whole time: the kill is timed by what is on disk (the host's
// copies, the page's stored scene), since the page answers no script until
// the intake ends.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { appendFileSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { freshHome, launch, poll, screenshot, startWindowManager, waitFor } from './harness.mjs'
import { answerFolderDialog, setUpLibraryAndAccount } from './import-helpers.mjs'
import { clickText } from './workshop-helpers.mjs'

const PHOTOS = 640
/** The host's copies made when the program is killed: most of the intake, the page still behind. */
const COPIES_AT_KILL = 600

const names = Array.from({ length: PHOTOS }, (_, i) => `p${String(i).padStart(3, '0')}.jpg`)

/** The number of items the workshop's header counts ("已选 0 / N 张"), 0 while it shows none. */
async function itemCount(driver) {
  const text = await driver.executeScript(`return document.querySelector('.ws-header .ws-subtitle')?.textContent ?? ''`)
  const m = /\/\s*(\d+)\s*张/.exec(text)
  return m ? Number(m[1]) : 0
}

/** Whether any file below `dir` holds `text` (the web view's stores keep short texts as they are). */
function filesHold(dir, text) {
  if (!existsSync(dir)) return false
  const needle = Buffer.from(text)
  for (const e of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, e.name)
    if (e.isDirectory() ? filesHold(path, text) : e.isFile() && readFileSync(path).includes(needle)) return true
  }
  return false
}

const intakeRunning = (driver) => driver.executeScript(`return !!document.querySelector('.ws-progress')`)

describe('a workshop intake killed half-way', () => {
  const home = freshHome()
  const kept = { ...home, cleanup: () => {} }
  const copies = join(home.env.XDG_CACHE_HOME, 'com.moravel.photo', 'derived')
  let app
  let stopWm
  let work

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'moravel-ws-kill-'))
    const photos = join(work, 'photos')
    mkdirSync(photos)
    // Each copy differs by the bytes after its end, so none is a duplicate of another.
    const base = join(work, 'base.jpg')
    execFileSync('convert', ['-size', '800x600', '-seed', '7', 'plasma:fractal', '-quality', '85', base])
    for (const [i, name] of names.entries()) {
      copyFileSync(base, join(photos, name))
      appendFileSync(join(photos, name), `copy ${i}`)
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

  test('the items taken in before the kill come back after the restart', async (t) => {
    let { driver, env, proc } = app
    await setUpLibraryAndAccount(driver, join(work, 'library'))
    await clickText(driver, '.nav-item', '图像处理')
    await waitFor(driver, '[data-testid="photo-workshop"]')
    await clickText(driver, '.photo-workshop .gd-import-btn', '导入照片')
    await clickText(driver, '.gd-import-menu .gd-menu-item', '选择整个文件夹')
    await answerFolderDialog(proc.pid(), join(work, 'photos'), env)

    // Killed once the host has made that many copies and the page's storage on
    // disk holds a remembered scene with the first photo in it.
    const made = () => (existsSync(copies) ? readdirSync(copies).length : 0)
    const end = Date.now() + 5 * 60_000
    while (made() < COPIES_AT_KILL || !filesHold(join(app.dataDir, 'EBWebView'), names[0])) {
      if (Date.now() > end) throw new Error(`the host made ${made()} copies; the scene was never written`)
      await new Promise((r) => setTimeout(r, 20))
    }
    proc.kill()
    await proc.waitExit().catch(() => {})
    await app.quit()

    app = await launch({ home: kept })
    ;({ driver } = app)
    await poll(async () => /tester/.test(await driver.executeScript('const u = document.querySelector(".user-actions"); return u ? u.textContent : ""')), {
      what: 'the account restored',
      timeoutMs: 60_000,
    })
    await clickText(driver, '.nav-item', '图像处理')
    await waitFor(driver, '[data-testid="photo-workshop"]')
    await poll(async () => (await itemCount(driver)) > 0 && !(await intakeRunning(driver)), {
      what: 'the items taken in before the kill restored',
      timeoutMs: 120_000,
    }).catch(async (e) => {
      await screenshot(driver, 'workshop-kill-empty').catch(() => {})
      throw e
    })
    // What was taken in is a leading part of the folder, in order, without gaps.
    const restored = await driver.executeScript(`return [...document.querySelectorAll('.ws-tile .ws-name')].map((e) => e.textContent.trim())`)
    const n = restored.length
    // On a fast machine the intake can end before the kill lands: then this run shows nothing.
    if (n === PHOTOS) return t.skip('the intake ended before the kill landed')
    assert.ok(n > 0, `${n} items restored`)
    assert.deepEqual([...restored].sort(), names.slice(0, n))
    await screenshot(driver, 'workshop-kill-restored')
  })
})
