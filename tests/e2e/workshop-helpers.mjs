// Small steps the workshop's end-to-end tests share: scripts run in the page
// and a click on the element whose text starts with a label.
import { execFileSync } from 'node:child_process'
import { appendFileSync, copyFileSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { By, until } from 'selenium-webdriver'
import { poll } from './harness.mjs'
import { answerFolderDialog, setUpLibraryAndAccount } from './import-helpers.mjs'

const UI_TIMEOUT_MS = 30_000

/** Runs a script in the page and returns its value. */
export const js = (driver, fn, ...args) => driver.executeScript(`return (${fn}).apply(null, arguments)`, ...args)

/** Runs an async script in the page and returns what it resolves to ({ error } when it fails). */
export const asyncJs = (driver, fn, ...args) =>
  driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1]; Promise.resolve((${fn}).apply(null, Array.from(arguments).slice(0, -1))).then(done, (e) => done({ error: String(e && e.message || e) }))`,
    ...args,
  )

/** Clicks the first element matching `css` whose text starts with `text`, once there is one. */
export function clickText(driver, css, text) {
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

/** The number of items the workshop's header counts ("已选 0 / N 张"), 0 while it shows none. */
export async function itemCount(driver) {
  const text = await driver.executeScript(`return document.querySelector('.ws-header .ws-subtitle')?.textContent ?? ''`)
  const m = /\/\s*(\d+)\s*张/.exec(text)
  return m ? Number(m[1]) : 0
}

/** The names under the tiles, in the grid's order. */
export const tileNames = (driver) => driver.executeScript(`return [...document.querySelectorAll('.ws-tile .ws-name')].map((e) => e.textContent.trim())`)

/**
 * A folder of `count` JPEGs (800 × 600 unless given) named p0000.jpg…, each different by the
 * bytes after its end (none a duplicate of another, all decoding alike).
 */
export function makeDistinctPhotos(count, width = 800, height = 600) {
  const work = mkdtempSync(join(tmpdir(), 'moravel-ws-photos-'))
  const dir = join(work, 'photos')
  mkdirSync(dir)
  const base = join(work, 'base.jpg')
  execFileSync('convert', ['-size', `${width}x${height}`, '-seed', '7', 'plasma:fractal', '-quality', '85', base])
  const names = Array.from({ length: count }, (_, i) => `p${String(i).padStart(4, '0')}.jpg`)
  for (const [i, name] of names.entries()) {
    copyFileSync(base, join(dir, name))
    appendFileSync(join(dir, name), `copy ${i}`)
  }
  return { work, dir, names, cleanup: () => rmSync(work, { recursive: true, force: true }) }
}

/** After a restart: the account is back, and the workshop is opened. */
export async function openWorkshopAfterRestart(driver, beforeOpen = async () => {}) {
  await poll(async () => /tester/.test(await driver.executeScript('const u = document.querySelector(".user-actions"); return u ? u.textContent : ""')), {
    what: 'the account restored',
    timeoutMs: 60_000,
  })
  await beforeOpen()
  await clickText(driver, '.nav-item', '图像处理')
  await driver.wait(until.elementLocated(By.css('[data-testid="photo-workshop"]')), 60_000)
}

/**
 * The items the stored scene holds, read from the page's database: its
 * whole record and the journal records written after it.
 */
export const storedSceneItems = (driver) =>
  asyncJs(driver, () => new Promise((resolve) => {
    const open = indexedDB.open('MoraVelDB2')
    open.onerror = () => resolve(-1)
    open.onsuccess = () => {
      const req = open.result.transaction('sessions').objectStore('sessions').getAll()
      req.onerror = () => resolve(-1)
      req.onsuccess = () => {
        const all = req.result.filter((r) => String(r.id).startsWith('workshop:'))
        const base = all.find((r) => r.kind === 'workshop')
        const seq = base?.payload?.seq ?? Infinity
        const added = all.filter((r) => r.kind !== 'workshop' && r.payload?.seq > seq).reduce((n, r) => n + r.payload.photos.length, 0)
        open.result.close()
        resolve(base ? base.payload.photos.length + added : 0)
      }
    }
  }))

/** True once every tile in the grid's view shows its picture (`hostCopies`: one the host made). */
export const tilesInViewShown = (driver, hostCopies = false) =>
  js(driver, (hostCopies) => {
    const view = (document.querySelector('.ws-scroller') ?? document.documentElement).getBoundingClientRect()
    const tiles = [...document.querySelectorAll('.ws-tile')].filter((t) => {
      const r = t.getBoundingClientRect()
      return r.bottom > Math.max(0, view.top) && r.top < Math.min(window.innerHeight, view.bottom)
    })
    return tiles.length > 0 && tiles.every((t) => {
      const img = t.querySelector('img')
      return img && img.complete && img.naturalWidth > 0 && (!hostCopies || img.currentSrc.includes('/__derived/'))
    })
  }, hostCopies)

/** A fresh library and account, then a folder handed to the workshop through its import menu and the native dialog. */
export async function folderIntoNewWorkshop(app, libraryDir, folder) {
  const { driver, env, proc } = app
  await setUpLibraryAndAccount(driver, libraryDir)
  await clickText(driver, '.nav-item', '图像处理')
  await driver.wait(until.elementLocated(By.css('[data-testid="photo-workshop"]')), 60_000)
  await clickText(driver, '.photo-workshop .gd-import-btn', '导入照片')
  await clickText(driver, '.gd-import-menu .gd-menu-item', '选择整个文件夹')
  await answerFolderDialog(proc.pid(), folder, env)
}
