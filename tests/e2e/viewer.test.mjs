// Viewing photos in the real program: the lightbox opened by a double-click
// and stepped with the keys, and the slideshow with typed captions, its keys
// and the built-in music playing from a blob: URL.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { By } from 'selenium-webdriver'
import { closeState, holdCloseAnswers, launch, poll, releaseHeld, screenshot, waitFor } from './harness.mjs'
import { setUpLibraryAndAccount } from './import-helpers.mjs'
import { makeJpegs, openSeededLibrary, pressKey, countOf } from './viewer-helpers.mjs'


const NOTES = [
  { date: '2024-05-01', location: '西湖', event: '春游，晴' },
  { people: '小王、小李', event: '合影😀' },
  { event: '毕业典礼' },
]

const attr = (driver, css, name) =>
  driver.executeScript(`const e = document.querySelector(arguments[0]); return e ? e.getAttribute(arguments[1]) : null`, css, name)
const disabled = (driver, css) => driver.executeScript(`return document.querySelector(arguments[0])?.disabled ?? null`, css)
/** Name of the photo the slideshow shows (the newest frame). */
const slideName = (driver) => driver.executeScript(`return [...document.querySelectorAll('.th-frame .th-photo')].pop()?.alt ?? null`)
const settle = (driver) =>
  driver.executeAsyncScript(`const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()))`)

describe('viewing photos', () => {
  let app
  let work
  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'moravel-viewer-'))
    app = await launch()
    const library = join(work, 'library')
    await setUpLibraryAndAccount(app.driver, library)
    const files = makeJpegs(join(work, 'photos'), 3, { width: 2400, height: 1600 })
    await openSeededLibrary(app.driver, library, files, NOTES)
  })
  after(async () => {
    await app?.quit()
    if (work) rmSync(work, { recursive: true, force: true })
  })

  test('the lightbox opens by a double-click, steps with the arrow keys and closes with Escape', async () => {
    const { driver } = app
    await (await waitFor(driver, '.home-dashboard .album-card:not(.is-create)')).click()
    const tiles = await poll(async () => {
      const t = await driver.findElements(By.css('.photo-tile'))
      return t.length === 3 ? t : null
    }, { what: 'the three tiles' })
    await driver.actions({ async: true }).doubleClick(tiles[0]).perform()
    await waitFor(driver, '.lb-backdrop .lb-img')
    // the original replaces the thumbnail once read
    const firstOriginal = await poll(async () => {
      const ok = await driver.executeScript(`const i = document.querySelector('.lb-img'); return i && i.complete && i.naturalWidth === 2400 ? i.src : null`)
      return ok
    }, { what: 'the full-size original' })
    assert.equal(await disabled(driver, '.lb-arrow.left'), true)
    // the bottom bar: file facts and album line; print and export are offered only once they exist
    const bar = await driver.executeScript(`return {
      name: document.querySelector('.lb-bottom .file-name')?.textContent,
      album: document.querySelector('.lb-bottom .lightbox-album')?.textContent,
      actions: [...document.querySelectorAll('.lb-bottom-actions .icon-btn')].map((b) => b.getAttribute('aria-label') || b.textContent.trim()) }`)
    assert.equal(bar.name, 'photo-01.jpg')
    assert.match(bar.album, /所属相册\s*放映/)
    assert.ok(bar.actions.includes('加入相册') && bar.actions.includes('删除'), bar.actions.join())
    await settle(driver)
    await screenshot(driver, 'viewer-lightbox')

    await pressKey(driver, 'ArrowRight')
    await poll(async () => (await driver.executeScript(`return document.querySelector('.lb-img')?.src`)) !== firstOriginal, { what: 'the next photo' })
    await pressKey(driver, 'ArrowRight')
    await poll(async () => (await disabled(driver, '.lb-arrow.right')) === true, { what: 'the last photo' })
    await pressKey(driver, 'ArrowRight')
    await pressKey(driver, 'ArrowLeft')
    await poll(async () => (await disabled(driver, '.lb-arrow.right')) === false, { what: 'a step back' })
    await pressKey(driver, 'Escape')
    await poll(async () => (await countOf(driver, '.lb-backdrop')) === 0, { what: 'the lightbox to close' })
    // Escape closed only the lightbox: the album view is still there
    assert.equal((await driver.findElements(By.css('.photo-tile'))).length, 3)
  })

  test('the slideshow types captions, pauses, steps, hides the captions, and plays music from a blob: URL', async () => {
    const { driver } = app
    await pressKey(driver, 'Escape')
    await poll(async () => (await countOf(driver, '.photo-tile')) === 0, { what: 'the album view to close' })
    const play = await waitFor(driver, '.home-dashboard .play-btn')
    await play.click()
    await waitFor(driver, '.th .th-photo')
    assert.equal(await attr(driver, '.th', 'aria-label'), '拾光放映厅 · Moravel总库')

    // a caption is typed glyph by glyph
    const caption = () =>
      driver.executeScript(`const n = [...document.querySelectorAll('.th-note')].pop()
        return n && { full: n.getAttribute('aria-label').replace(/\\n/g, ''),
          typed: [...n.querySelectorAll('.th-note-ink .th-note-ch')].map((e) => e.textContent).join('') }`)
    await poll(async () => (await caption())?.typed.length > 0, { what: 'typing to begin' })
    const done = await poll(async () => {
      const c = await caption()
      return c && c.typed === c.full && c
    }, { what: 'a whole caption typed', timeoutMs: 15_000 })
    assert.ok(NOTES.some((n) => Object.values(n).join('') === done.full), done.full)

    // the music plays from a blob: URL and its time advances
    const audio = () => driver.executeScript(`const a = [...document.querySelectorAll('audio.th-music-deck')].find((x) => !x.paused) || null
      return a && { src: a.src, t: a.currentTime }`)
    const a1 = await poll(audio, { what: 'music to play' })
    assert.match(a1.src, /^blob:/)
    await poll(async () => ((await audio())?.t ?? 0) > a1.t + 0.3, { what: 'the music time to advance' })

    // the shown photo is replaced by a display copy sized to the frame, larger than the thumbnail
    await poll(
      () => driver.executeScript(`const i = [...document.querySelectorAll('.th-frame .th-photo')].pop(); return !!i && i.complete && i.naturalWidth > 400`),
      { what: 'a display copy', timeoutMs: 20_000 },
    )

    // Space pauses: no automatic step for longer than the interval
    await pressKey(driver, ' ')
    await poll(async () => (await attr(driver, '.th-btn.is-primary', 'aria-label')) === '继续', { what: 'paused' })
    const pausedOn = await slideName(driver)
    assert.ok(pausedOn)
    await driver.sleep(5600)
    assert.equal(await slideName(driver), pausedOn)

    // → steps to another photo
    await pressKey(driver, 'ArrowRight')
    await poll(async () => (await slideName(driver)) !== pausedOn, { what: 'the next slide' })
    // past the slide's transition, with the control bar shown
    await driver.sleep(1000)
    await driver.executeScript(`document.querySelector('.th').dispatchEvent(new PointerEvent('pointermove', { bubbles: true }))`)
    await settle(driver)
    await screenshot(driver, 'viewer-slideshow')

    // H hides the captions
    await pressKey(driver, 'h')
    await poll(async () => (await countOf(driver, '.th-note')) === 0, { what: 'the caption to hide' })
    assert.equal(await attr(driver, '.th-eye', 'aria-pressed'), 'true')

    await pressKey(driver, 'Escape')
    await poll(async () => (await countOf(driver, '.th')) === 0, { what: 'the slideshow to close' })
  })

  test('"确认退出" during a slideshow closes it, and its music stops, before the program quits', async () => {
    const { driver, proc } = app
    await (await waitFor(driver, '.home-dashboard .play-btn')).click()
    await waitFor(driver, '.th .th-photo')
    const playing = () => driver.executeScript(`return [...document.querySelectorAll('audio.th-music-deck')].some((a) => !a.paused)`)
    await poll(playing, { what: 'music to play' })

    // the quit is held, so the page can be looked at just before the program ends
    await holdCloseAnswers(driver)
    await (await waitFor(driver, '.app-titlebar-btn.is-close')).click()
    const confirm = await poll(async () => {
      for (const b of await driver.findElements(By.css('.exit-dialog button'))) if ((await b.getText()).trim() === '确认退出') return b
      return null
    }, { what: 'the exit dialog' })
    await confirm.click()
    await poll(async () => (await closeState(driver)).held.some((h) => h.cmd === 'quit_app'), { what: 'the page to quit' })
    // (a closed slideshow may still be fading out)
    assert.equal(await countOf(driver, '.th:not(.th-open-leave-active)'), 0, 'the slideshow is still open')
    assert.equal(await playing(), false, 'the music still plays')

    await releaseHeld(driver, 'ack_close_request')
    await releaseHeld(driver, 'quit_app')
    assert.equal(await proc.waitExit(), 0)
  })
})
