// Exporting and printing photos in the real program: one photo through the
// native save dialog byte for byte, several into a folder with the clash
// question answered natively, the print preview with its pages, the system
// print dialog, and a printed PDF with one page per photo.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { createHash } from 'node:crypto'
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { By, Key } from 'selenium-webdriver'
import { freshHome, launch, poll, screenshot, sleep, startWindowManager, waitFor, xdotool } from './harness.mjs'
import {
  answerFolderDialog,
  answerSaveDialog,
  chooseImportEntry,
  findNativeDialog,
  nativeDialogOpen,
  setUpLibraryAndAccount,
} from './import-helpers.mjs'
import { openLibraryWhenCounted, seedCatalogue } from './browse-helpers.mjs'

const sha256 = (file) => createHash('sha256').update(readFileSync(file)).digest('hex')
const count = (driver, css) => driver.executeScript('return document.querySelectorAll(arguments[0]).length', css)
const toastText = (driver) => driver.executeScript(`return document.querySelector('.global-toast, .toast')?.textContent ?? ''`)
const listing = (dir) => readdirSync(dir).sort()

async function menuItem(driver, label) {
  const items = await driver.findElements(By.css('.tile-menu .browse-menu-item'))
  for (const item of items) if ((await item.getText()).startsWith(label)) return item
  throw new Error(`no menu item ${label}`)
}

/** Selects the tiles (all of them by default) and opens the tile menu on the first one. */
async function openMenuOn(driver, indexes) {
  await driver.executeScript(
    `const wanted = arguments[0]
     const tiles = [...document.querySelectorAll('.photo-tile')]
     tiles.forEach((t, i) => {
       if ((wanted === null || wanted.includes(i)) !== t.classList.contains('is-selected'))
         t.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, detail: 1, ctrlKey: true }))
     })`,
    indexes ?? null,
  )
  const tiles = await driver.findElements(By.css('.photo-tile'))
  await driver.actions({ async: true }).contextClick(tiles[indexes ? indexes[0] : 0]).perform()
  await waitFor(driver, '.tile-menu')
}

/**
 * Answers the native "文件已存在" question with the keyboard: Escape, or the
 * button reached by `tabs` presses of Tab from the focused 取消.
 */
async function answerQuestion(pid, env, { tabs = 0, escape = false }) {
  const dialog = await findNativeDialog(pid, env)
  assert.equal(await xdotool(['getwindowname', dialog], env), '文件已存在')
  await xdotool(['windowactivate', '--sync', dialog], env).catch(() => {})
  await sleep(400)
  if (escape) await xdotool(['key', 'Escape'], env)
  else {
    for (let i = 0; i < tabs; i += 1) await xdotool(['key', 'Tab'], env)
    await xdotool(['key', 'space'], env)
  }
  await poll(async () => !(await nativeDialogOpen(pid, dialog, env)), { what: 'the question to close', timeoutMs: 10_000 })
}

describe('exporting and printing imported photos', () => {
  let app
  let stopWm
  let work
  const sources = {}
  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'moravel-export-'))
    const photos = join(work, 'photos')
    mkdirSync(photos)
    for (const [name, colour] of [['a.jpg', 'red'], ['b.jpg', 'green'], ['c.jpg', 'blue']]) {
      execFileSync('convert', ['-size', '320x200', `xc:${colour}`, join(photos, name)])
      sources[name] = sha256(join(photos, name))
    }
    stopWm = await startWindowManager()
    app = await launch()
    const { driver, env, proc } = app
    await setUpLibraryAndAccount(driver, join(work, 'library'))
    await chooseImportEntry(driver, '选择整个文件夹')
    await answerFolderDialog(proc.pid(), photos, env)
    await waitFor(driver, '.imp-classify', 60_000)
    await driver.findElement(By.css('.imp-classify .imp-actions .btn:not(.btn-primary)')).click()
    await poll(async () => (await count(driver, '.imp-classify')) === 0, { what: 'the classify dialog to close' })
    await driver.findElement(By.css('.library-card')).click()
    await poll(async () => (await count(driver, '.photo-tile')) === 3, { what: 'three tiles' })
  })
  after(async () => {
    await app?.quit()
    await stopWm?.()
    if (work) rmSync(work, { recursive: true, force: true })
  })

  test('one photo goes through the save dialog, byte for byte', async () => {
    const { driver, env, proc } = app
    const out = join(work, 'one')
    mkdirSync(out)
    await openMenuOn(driver, [0])
    await (await menuItem(driver, '导出…')).click()
    await answerSaveDialog(proc.pid(), join(out, 'saved.jpg'), env)
    await poll(() => existsSync(join(out, 'saved.jpg')), { what: 'the exported file' })
    assert.ok(Object.values(sources).includes(sha256(join(out, 'saved.jpg'))), 'the export is not an original')
    await poll(async () => (await toastText(driver)).includes('导出成功'), { what: 'the success toast' })
    assert.equal(await count(driver, '.photo-tile.is-selected'), 0)
  })

  test('three into a folder: 另存副本 at a clash, then 覆盖 covers the second run', async () => {
    const { driver, env, proc } = app
    const out = join(work, 'three')
    mkdirSync(out)
    writeFileSync(join(out, 'b.jpg'), 'older')
    await openMenuOn(driver, null)
    await (await menuItem(driver, '导出…')).click()
    await answerFolderDialog(proc.pid(), out, env)
    await answerQuestion(proc.pid(), env, { tabs: 1 })
    await poll(async () => (await toastText(driver)).includes('成功导出 3 张照片，1 张另存为副本'), { what: 'the summary toast' })
    assert.deepEqual(listing(out), ['a.jpg', 'b 副本.jpg', 'b.jpg', 'c.jpg'])
    assert.equal(readFileSync(join(out, 'b.jpg'), 'utf8'), 'older')
    for (const name of ['a.jpg', 'c.jpg']) assert.equal(sha256(join(out, name)), sources[name])
    assert.equal(sha256(join(out, 'b 副本.jpg')), sources['b.jpg'])

    await openMenuOn(driver, null)
    await (await menuItem(driver, '导出…')).click()
    await answerFolderDialog(proc.pid(), out, env)
    await answerQuestion(proc.pid(), env, { tabs: 2 })
    await poll(async () => (await toastText(driver)).includes('成功导出 3 张照片，覆盖了 3 张同名文件'), { what: 'the overwrite summary' })
    assert.deepEqual(listing(out), ['a.jpg', 'b 副本.jpg', 'b.jpg', 'c.jpg'])
    assert.equal(sha256(join(out, 'b.jpg')), sources['b.jpg'])
  })

  test('Escape at the first clash writes nothing', async () => {
    const { driver, env, proc } = app
    const out = join(work, 'escape')
    mkdirSync(out)
    writeFileSync(join(out, 'a.jpg'), 'keep')
    await openMenuOn(driver, null)
    await (await menuItem(driver, '导出…')).click()
    await answerFolderDialog(proc.pid(), out, env)
    await answerQuestion(proc.pid(), env, { escape: true })
    await sleep(500)
    assert.deepEqual(listing(out), ['a.jpg'])
    assert.equal(readFileSync(join(out, 'a.jpg'), 'utf8'), 'keep')
    assert.equal(await count(driver, '.photo-tile.is-selected'), 3, 'the selection is kept')
  })

  test('printing two photos shows two pages and opens the system print dialog', async () => {
    const { driver, env, proc } = app
    await openMenuOn(driver, [0, 1])
    await (await menuItem(driver, '打印（2 张）')).click()
    await waitFor(driver, '#moravel-photo-print-root')
    assert.equal(await count(driver, '.moravel-print-page'), 2)
    assert.equal(await driver.executeScript(`return document.querySelector('.moravel-print-title').textContent`), '打印预览 · 2 张')
    await poll(
      () => driver.executeScript(`return [...document.querySelectorAll('.moravel-print-img')].every((i) => i.complete && i.naturalWidth > 0)`),
      { what: 'the preview images' },
    )
    await screenshot(driver, 'print-preview')
    await driver.findElement(By.css('.moravel-print-btn.is-primary')).click()
    const dialog = await findNativeDialog(proc.pid(), env)
    assert.notEqual(await xdotool(['getwindowname', dialog], env), '文件已存在')
    await xdotool(['windowactivate', '--sync', dialog], env).catch(() => {})
    await xdotool(['key', 'Escape'], env)
    await poll(async () => !(await nativeDialogOpen(proc.pid(), dialog, env)), { what: 'the print dialog to close' })
    // Escape closes the preview only; the album view behind it stays.
    await driver.actions().sendKeys(Key.ESCAPE).perform()
    await poll(async () => (await count(driver, '#moravel-photo-print-root')) === 0, { what: 'the preview to close' })
    assert.equal(await count(driver, '.album-overlay'), 1)
  })
})

describe('printing to a file', () => {
  let app
  let work
  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'moravel-print-'))
    const home = freshHome()
    home.env.MORAVEL_TEST_PRINT_TO_FILE = join(work, 'printed.pdf')
    app = await launch({ home })
    await setUpLibraryAndAccount(app.driver, join(work, 'library'))
    await seedCatalogue(app.driver, { photos: 2 })
    await app.driver.navigate().refresh()
  })
  after(async () => {
    await app?.quit()
    if (work) rmSync(work, { recursive: true, force: true })
  })

  test('one page per photo and nothing of the window', async () => {
    const { driver } = app
    await openLibraryWhenCounted(driver, 2)
    await poll(async () => (await count(driver, '.photo-tile')) === 2, { what: 'two tiles' })
    await openMenuOn(driver, null)
    await (await menuItem(driver, '打印（2 张）')).click()
    await waitFor(driver, '#moravel-photo-print-root')
    await driver.findElement(By.css('.moravel-print-btn.is-primary')).click()
    const pdf = join(work, 'printed.pdf')
    await poll(
      () => {
        try {
          return /Pages:\s+2\b/.test(execFileSync('pdfinfo', [pdf], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }))
        } catch {
          return false
        }
      },
      { what: 'a printed PDF of two pages', timeoutMs: 60_000 },
    )
    const text = execFileSync('pdftotext', [pdf, '-'], { encoding: 'utf8' })
    assert.match(text, /IMG_00001\.jpg/)
    assert.doesNotMatch(text, /打印…|关闭|Moravel总库/)
    execFileSync('pdftoppm', ['-png', '-r', '40', pdf, join('test-artifacts', 'printed-page')])
  })
})
