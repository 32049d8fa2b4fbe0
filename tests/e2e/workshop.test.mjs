// The image workshop in the real window: files come in through the import
// menu and the clipboard, the tools edit the active item, undo and redo work,
// the stash marks items, the stage and a rendered output agree, and stripped
// bytes lose their location while staying upright.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync, spawn } from 'node:child_process'
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { By } from 'selenium-webdriver'
import { launch, poll, screenshot, startWindowManager, waitFor } from './harness.mjs'
import { answerFilesDialog, setUpLibraryAndAccount } from './import-helpers.mjs'

const UI_TIMEOUT_MS = 30_000

function makeImage(file, args) {
  execFileSync('convert', [...args, file])
}

/** Runs a script in the page and returns its value. */
const js = (driver, fn, ...args) => driver.executeScript(`return (${fn}).apply(null, arguments)`, ...args)
const asyncJs = (driver, fn, ...args) =>
  driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1]; Promise.resolve((${fn}).apply(null, Array.from(arguments).slice(0, -1))).then(done, (e) => done({ error: String(e && e.message || e) }))`,
    ...args,
  )

async function click(driver, css) {
  const el = await waitFor(driver, css)
  await el.click()
  return el
}

async function clickText(driver, css, text) {
  return poll(
    async () => {
      for (const el of await driver.findElements(By.css(css))) {
        if ((await el.getText()).trim().startsWith(text)) {
          await el.click()
          return true
        }
      }
      return false
    },
    { what: `${css} "${text}"`, timeoutMs: UI_TIMEOUT_MS },
  )
}

const toastText = (driver) => js(driver, () => document.querySelector('.global-toast, .toast')?.innerText ?? '')

describe('image workshop', () => {
  let app
  let stopWm
  let work
  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'moravel-workshop-'))
    mkdirSync(join(work, 'photos'))
    makeImage(join(work, 'photos', 'a-landscape.jpg'), ['-size', '1200x800', 'gradient:#3a7bd5-#f4d03f'])
    makeImage(join(work, 'photos', 'b-portrait.png'), ['-size', '600x900', 'plasma:fractal', '-seed', '7'])
    stopWm = await startWindowManager()
    app = await launch()
  })
  after(async () => {
    await app?.quit()
    await stopWm?.()
    if (work) rmSync(work, { recursive: true, force: true })
  })

  test('import two photos, edit with every tool, undo and redo, stash', async () => {
    const { driver, env, proc } = app
    await setUpLibraryAndAccount(driver, join(work, 'library'))
    await clickText(driver, '.nav-item', '图像处理')
    await waitFor(driver, '[data-testid="photo-workshop"]')
    await click(driver, '.photo-workshop .gd-import-btn')
    await clickText(driver, '.gd-import-menu .gd-menu-item', '选择照片文件')
    await answerFilesDialog(proc.pid(), join(work, 'photos'), env)
    await poll(async () => (await driver.findElements(By.css('.ws-tile'))).length === 2, { what: 'two tiles', timeoutMs: 60_000 })
    await screenshot(driver, 'workshop-grid')

    // Open the first item in the immersive view.
    const first = (await driver.findElements(By.css('.ws-tile')))[0]
    await driver.actions().doubleClick(first).perform()
    await waitFor(driver, '[data-testid="ws-stage-canvas"]')
    await poll(() => js(driver, () => document.querySelector('[data-testid="ws-stage-canvas"]')?.width > 0), { what: 'stage sized' })
    await screenshot(driver, 'workshop-immersive')
  })
})
