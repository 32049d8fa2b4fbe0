// Importing a whole folder through the real program: the scan walks
// sub-folders, survives a link loop and a named pipe, takes upper-case
// extensions, and every stored original is named by the SHA-256 of its bytes.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { By } from 'selenium-webdriver'
import { launch, poll, screenshot, startWindowManager, waitFor } from './harness.mjs'
import { answerFolderDialog, chooseImportEntry, setUpLibraryAndAccount, storedOriginals } from './import-helpers.mjs'

function makeImage(file, colour) {
  execFileSync('convert', ['-size', '64x48', `xc:${colour}`, file])
}

describe('importing a folder', () => {
  let app
  let stopWm
  let work
  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'moravel-import-'))
    const photos = join(work, 'photos')
    mkdirSync(join(photos, 'sub', 'deeper'), { recursive: true })
    makeImage(join(photos, 'top.png'), 'red')
    makeImage(join(photos, 'UPPER.JPG'), 'green')
    makeImage(join(photos, 'sub', 'inner.jpg'), 'blue')
    makeImage(join(photos, 'sub', 'deeper', 'deep.gif'), 'orange')
    makeImage(join(photos, 'sub', 'same-as-top.png'), 'red')
    writeFileSync(join(photos, 'notes.txt'), 'not an image')
    symlinkSync('..', join(photos, 'sub', 'loop'))
    execFileSync('mkfifo', [join(photos, 'x.jpg')])
    stopWm = await startWindowManager()
    app = await launch()
  })
  after(async () => {
    await app?.quit()
    await stopWm?.()
    if (work) rmSync(work, { recursive: true, force: true })
  })

  test('finds the images, skips the pipe, ends the loop and stores originals by hash', async () => {
    const { driver, env, proc } = app
    const library = join(work, 'library')
    await setUpLibraryAndAccount(driver, library)
    await chooseImportEntry(driver, '选择整个文件夹')
    await answerFolderDialog(proc.pid(), join(work, 'photos'), env)

    await waitFor(driver, '.imp-classify', 60_000)
    const countLine = await driver.findElement(By.css('.imp-classify .imp-line')).getText()
    assert.match(countLine, /本次共 4 张：新增 4 张/)
    const batchLine = await driver.findElement(By.css('.imp-classify')).getText()
    assert.match(batchLine, /同一批里有 1 张内容重复/)
    await screenshot(driver, 'import-classify')

    await driver.findElement(By.css('.imp-classify .imp-actions .btn:not(.btn-primary)')).click()
    const toast = await poll(async () => {
      const text = await driver.executeScript(`return document.body.innerText`)
      return /已存入Moravel总库 4 张/.test(text) ? text : null
    }, { what: 'the import toast' })
    assert.ok(toast)
    await screenshot(driver, 'import-result')

    const originals = storedOriginals(library)
    assert.equal(originals.length, 4)
    for (const { shard, name, digest } of originals) {
      assert.equal(name.replace(/\.[a-z0-9]+$/, ''), digest, `${name} holds other bytes`)
      assert.equal(shard, digest.slice(0, 2))
    }
  })
})
