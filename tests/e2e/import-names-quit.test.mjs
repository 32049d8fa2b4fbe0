// Import edge cases in the real program: a backslash is part of a Linux file
// or folder name, and quitting during an import keeps the photos finished so far.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { By } from 'selenium-webdriver'
import { freshHome, invokeHost, launch, poll, startWindowManager, waitFor } from './harness.mjs'
import { answerFolderDialog, chooseImportEntry, setUpLibraryAndAccount, storedOriginals } from './import-helpers.mjs'

const bodyText = (driver) => driver.executeScript('return document.body.innerText')

/** Names of the photo records in the page's catalogue. */
const storedNames = (driver) =>
  driver.executeAsyncScript(
    `const done = arguments[0]
     const req = indexedDB.open('MoraVelDB2')
     req.onerror = () => done({ error: String(req.error) })
     req.onsuccess = () => {
       const db = req.result
       const all = db.transaction('photos').objectStore('photos').getAll()
       all.onsuccess = () => { db.close(); done(all.result.map((r) => r.name)) }
       all.onerror = () => done({ error: String(all.error) })
     }`,
  )

describe('import edge cases', () => {
  let work
  let stopWm
  let home
  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'moravel-import-edge-'))
    home = freshHome()
    stopWm = await startWindowManager(home.env)
  })
  after(async () => {
    await stopWm?.()
    home?.cleanup()
    if (work) rmSync(work, { recursive: true, force: true })
  })

  test('a backslash in a file or folder name is kept and the photos import', async () => {
    const photos = join(work, 'slashes')
    mkdirSync(join(photos, 'back\\slash dir'), { recursive: true })
    execFileSync('convert', ['-size', '64x48', 'xc:red', join(photos, 'back\\slash.jpg')])
    execFileSync('convert', ['-size', '64x48', 'xc:blue', join(photos, 'back\\slash dir', 'inner.jpg')])
    const app = await launch()
    try {
      const library = join(work, 'library-slashes')
      await setUpLibraryAndAccount(app.driver, library)
      await chooseImportEntry(app.driver, '选择整个文件夹')
      await answerFolderDialog(app.proc.pid(), photos, app.env)
      await waitFor(app.driver, '.imp-classify', 60_000)
      assert.match(await app.driver.findElement(By.css('.imp-classify .imp-line')).getText(), /本次共 2 张：新增 2 张/)
      assert.deepEqual((await storedNames(app.driver)).sort(), ['back\\slash.jpg', 'inner.jpg'])
      assert.equal(storedOriginals(library).length, 2)
    } finally {
      await app.quit()
    }
  })

  test('quitting during an import of 100 photos keeps the finished ones', async () => {
    const hundred = join(work, 'hundred')
    mkdirSync(hundred)
    for (let i = 0; i < 100; i += 1) {
      execFileSync('convert', ['-size', '800x600', `plasma:rgb(${(i * 53) % 256},${(i * 97) % 256},${i * 2})`, '-quality', '92', join(hundred, `p${String(i).padStart(3, '0')}.jpg`)])
    }
    const library = join(work, 'library-quit')
    const kept = { ...home, cleanup: () => {} }
    const first = await launch({ home: kept })
    let seen = 0
    try {
      await setUpLibraryAndAccount(first.driver, library)
      await chooseImportEntry(first.driver, '选择整个文件夹')
      await answerFolderDialog(first.proc.pid(), hundred, first.env)
      seen = await poll(
        async () => {
          const m = /(\d+) \/ 100/.exec(await bodyText(first.driver))
          return m && Number(m[1]) >= 5 ? Number(m[1]) : null
        },
        { what: 'the import under way', timeoutMs: 60_000 },
      )
      await invokeHost(first.driver, 'plugin:window|close')
      const dialog = await waitFor(first.driver, '.exit-dialog')
      assert.match(await dialog.getText(), /正在导入的照片会先存好已完成的部分再退出/)
      await first.driver.findElement(By.css('.exit-dialog .btn-primary')).click()
      assert.equal(await first.proc.waitExit(60_000), 0)
    } finally {
      await first.quit()
    }

    const second = await launch({ home: kept })
    try {
      await waitFor(second.driver, '.app-shell, .home-dashboard, .auth-dialog')
      const names = await storedNames(second.driver)
      assert.ok(Array.isArray(names), `catalogue read failed: ${JSON.stringify(names)}`)
      assert.ok(names.length >= seen, `${names.length} photos kept, ${seen} were done when quitting`)
      // every kept photo has its original copy
      assert.ok(storedOriginals(library).length >= names.length)
    } finally {
      await second.quit()
    }
  })
})
