// An album's cover picked as a user does: a click on the cover field of the
// album dialogs opens the native file dialog, and the picked picture becomes
// the cover, first when the album is made, then when it is edited.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { By, until } from 'selenium-webdriver'
import { launch, poll, screenshot, startWindowManager, waitFor } from './harness.mjs'
import { answerFileDialog, pointerClick, setUpLibraryAndAccount } from './import-helpers.mjs'
import { makePicture, toastText } from './user-centre-helpers.mjs'

/** The average colour of an album card's cover image, or null while it shows none. */
const coverColour = (driver, name) =>
  driver.executeAsyncScript(
    `const [name, done] = arguments
     const card = [...document.querySelectorAll('.album-card')].find((c) => c.querySelector('h3')?.textContent === name)
     const bg = card ? getComputedStyle(card.querySelector('.album-cover')).backgroundImage : ''
     const m = /url\\("?([^")]+)"?\\)/.exec(bg)
     if (!m) return done(null)
     const img = new Image()
     img.onload = () => {
       const c = document.createElement('canvas')
       c.width = c.height = 1
       const ctx = c.getContext('2d')
       ctx.drawImage(img, 0, 0, 1, 1)
       done([...ctx.getImageData(0, 0, 1, 1).data].slice(0, 3))
     }
     img.onerror = () => done(null)
     img.src = m[1]`,
    name,
  )

const near = (rgb, want) => Array.isArray(rgb) && rgb.every((v, i) => Math.abs(v - want[i]) < 40)

/** Clicks the cover field of the open album dialog and picks `file` in the native dialog; waits for its preview. */
async function pickCover(app, dialog, file) {
  const { driver, env, proc } = app
  const before = await driver.executeScript(`return document.querySelector(arguments[0] + ' img.cover-preview')?.src ?? ''`, dialog)
  await pointerClick(app, await driver.findElement(By.css(`${dialog} .cover-pick`)))
  await answerFileDialog(proc.pid(), file, env)
  await poll(
    () => driver.executeScript(`const s = document.querySelector(arguments[0] + ' img.cover-preview')?.src ?? ''; return s && s !== arguments[1]`, dialog, before),
    { what: 'the picked cover in the preview' },
  )
}

describe('album cover', () => {
  let app
  let stopWm
  let work
  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'moravel-cover-'))
    makePicture(join(work, 'red.png'), 120, 90, '#d22')
    makePicture(join(work, 'blue.jpg'), 90, 120, '#22d')
    stopWm = await startWindowManager()
    app = await launch()
    await setUpLibraryAndAccount(app.driver, join(work, 'library'))
  })
  after(async () => {
    await app?.quit()
    await stopWm?.()
    if (work) rmSync(work, { recursive: true, force: true })
  })

  const CREATE = 'form[aria-label="新建相册"]'
  const EDIT = 'form[aria-label="编辑相册信息"]'

  test('a new album gets the picture picked through its cover field', async () => {
    const { driver } = app
    await (await waitFor(driver, '.home-head-actions .browse-btn.is-primary')).click()
    const form = await waitFor(driver, CREATE)
    // The field is the program's own, in Chinese: no browser file control.
    assert.equal((await form.findElements(By.css('input[type="file"]'))).length, 0)
    assert.equal(await form.findElement(By.css('.cover-pick')).getText(), '选择图片')
    assert.equal(await form.findElement(By.css('.cover-none')).getText(), '未选择图片')
    await form.findElement(By.css('input[type="text"]')).sendKeys('海边')

    await pickCover(app, CREATE, join(work, 'red.png'))
    assert.equal(await form.findElement(By.css('.cover-pick')).getText(), '更换图片')
    assert.equal(await form.findElement(By.css('img.cover-preview')).getAttribute('alt'), '封面预览')
    await screenshot(driver, 'album-cover-create')
    await form.findElement(By.css('button[type="submit"]')).click()
    await driver.wait(until.stalenessOf(form), 30_000)
    await poll(async () => near(await coverColour(driver, '海边'), [0xdd, 0x22, 0x22]), { what: 'the red cover on the album card' })
  })

  test('editing the album replaces its cover with a newly picked picture', async () => {
    const { driver } = app
    const card = await driver.findElement(By.xpath('//div[contains(@class,"album-card")][.//h3[text()="海边"]]'))
    // The card's tools show under the pointer.
    await pointerClick(app, await card.findElement(By.xpath('.//button[text()="编辑"]')))
    const form = await waitFor(driver, EDIT)
    // The current image cover is shown, to be replaced.
    await waitFor(driver, `${EDIT} img.cover-preview`)
    assert.equal(await form.findElement(By.css('.cover-pick')).getText(), '更换图片')

    await pickCover(app, EDIT, join(work, 'blue.jpg'))
    await form.findElement(By.css('button[type="submit"]')).click()
    await toastText(driver, /相册「海边」已保存/)
    await poll(async () => near(await coverColour(driver, '海边'), [0x22, 0x22, 0xdd]), { what: 'the blue cover on the album card' })
  })
})
