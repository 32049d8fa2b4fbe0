// Pictures that a re-encoded copy would spoil, shown in the real program:
// a transparent PNG lets the dark backdrop through, an animated GIF moves,
// and a PNG screenshot with small coloured text keeps every pixel, both in
// the lightbox (opened by a double-click on the tile) and in the slideshow.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { By } from 'selenium-webdriver'
import { launch, poll, screenshot, waitFor } from './harness.mjs'
import { setUpLibraryAndAccount } from './import-helpers.mjs'
import { makeFragilePictures, openSeededLibrary, pressKey, countOf, rgbaOf } from './viewer-helpers.mjs'


// The element that shows the photo: the lightbox's picture on show (not one
// still loading beneath it), or the newest slide's picture.
const SHOWN = {
  lightbox: `document.querySelector('.lb-img:not(.is-pending)')`,
  slideshow: `[...document.querySelectorAll('.th-frame .th-photo')].pop()`,
}

/** The shown element's own pixels (RGBA, its natural size) as base64, with that size; null until it has loaded. */
const shownPixels = (driver, where) =>
  driver.executeScript(`const img = ${SHOWN[where]}
    if (!img || !img.complete || !img.naturalWidth) return null
    const c = document.createElement('canvas')
    c.width = img.naturalWidth
    c.height = img.naturalHeight
    const ctx = c.getContext('2d')
    ctx.drawImage(img, 0, 0)
    const data = ctx.getImageData(0, 0, c.width, c.height).data
    let bin = ''
    for (let i = 0; i < data.length; i += 8192) bin += String.fromCharCode.apply(null, data.subarray(i, i + 8192))
    return { width: c.width, height: c.height, rgba: btoa(bin), src: img.getAttribute('src') }`)

/** The colour on screen at the middle of the shown element, read from a screenshot of the window. */
async function screenColourAtMiddle(driver, where) {
  const at = await driver.executeScript(`const img = ${SHOWN[where]}
    if (!img) return null
    const r = img.getBoundingClientRect()
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 }`)
  if (!at) return null
  const shot = await driver.takeScreenshot()
  return driver.executeAsyncScript(
    `const [png, x, y, done] = arguments
     const img = new Image()
     img.onload = () => {
       const c = document.createElement('canvas')
       c.width = img.width
       c.height = img.height
       const ctx = c.getContext('2d')
       ctx.drawImage(img, 0, 0)
       const scale = img.width / window.innerWidth
       done([...ctx.getImageData(Math.round(x * scale), Math.round(y * scale), 1, 1).data].slice(0, 3))
     }
     img.onerror = () => done(null)
     img.src = 'data:image/png;base64,' + png`,
    shot,
    at.x,
    at.y,
  )
}

/** What the view holds, for a failure's message. */
const pictures = (driver) =>
  driver.executeScript(`return JSON.stringify([...document.querySelectorAll('.lb-img, .th-photo')].map((i) =>
    [i.className, (i.getAttribute('src') || '').replace(/^.*\\//, ''), i.complete, i.naturalWidth]))`)

const hueOf = ([r, g, b]) => (r > g + 60 && r > b + 60 ? 'red' : b > r + 60 && b > g + 60 ? 'blue' : 'other')

/** RGBA of one pixel of a base64 RGBA picture. */
function pixelAt(shown, x, y) {
  const bytes = Buffer.from(shown.rgba, 'base64')
  const i = (y * shown.width + x) * 4
  return [...bytes.subarray(i, i + 4)]
}

function largestDifference(shown, file) {
  const bytes = Buffer.from(shown.rgba, 'base64')
  if (bytes.length !== file.length) return Infinity
  let most = 0
  for (let i = 0; i < bytes.length; i++) most = Math.max(most, Math.abs(bytes[i] - file[i]))
  return most
}

describe('photos shown as they are', () => {
  let app
  let work
  let files
  let ids
  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'moravel-fidelity-'))
    app = await launch()
    const library = join(work, 'library')
    await setUpLibraryAndAccount(app.driver, library)
    files = makeFragilePictures(join(work, 'pictures'))
    ids = await openSeededLibrary(app.driver, library, [files.alpha, files.gif, files.text])
  })
  after(async () => {
    await app?.quit()
    if (work) rmSync(work, { recursive: true, force: true })
  })

  /**
   * Checks the three pictures as shown `where`; `show(name)` brings the photo
   * of that file name on screen. Every picture is checked; the failures are
   * reported together.
   */
  async function checkPictures(driver, where, show) {
    const problems = []
    for (const check of [checkTransparent, checkAnimated, checkExact]) {
      try {
        await check(driver, where, show)
      } catch (e) {
        problems.push(e.message)
      }
    }
    assert.deepEqual(problems, [])
  }

  // transparent PNG: where the file is transparent the shown picture is too
  async function checkTransparent(driver, where, show) {
    await show('clear.png')
    let corner = null
    const clear = await poll(async () => {
      const shown = await shownPixels(driver, where)
      corner = shown && pixelAt(shown, 20, 20)
      return shown && shown.width === 240 && corner[3] === 0 ? shown : null
    }, { what: `the transparent PNG shown transparent in the ${where}`, timeoutMs: 20_000 }).catch((e) => {
      throw new Error(`${e.message}; a transparent pixel reads ${JSON.stringify(corner)}`)
    })
    assert.deepEqual(pixelAt(clear, 120, 80), [0xe7, 0x4c, 0x3c, 255])
    await screenshot(driver, `viewer-fidelity-${where}-png`)
  }

  // animated GIF: the screen shows both frames over time
  async function checkAnimated(driver, where, show) {
    await show('blink.gif')
    const seen = new Set()
    await poll(async () => {
      const colour = await screenColourAtMiddle(driver, where)
      if (colour) seen.add(hueOf(colour))
      return seen.has('red') && seen.has('blue')
    }, { what: `the GIF animating in the ${where}`, timeoutMs: 20_000, intervalMs: 50 }).catch(async (e) => {
      throw new Error(`${e.message}; colours seen: ${[...seen].join()}; pictures: ${await pictures(driver)}`)
    })
  }

  // screenshot PNG with small coloured text: every pixel as in the file
  async function checkExact(driver, where, show) {
    await show('screen.png')
    const file = rgbaOf(files.text)
    let difference = Infinity
    await poll(async () => {
      const shown = await shownPixels(driver, where)
      difference = shown ? largestDifference(shown, file) : Infinity
      return difference === 0
    }, { what: `the PNG screenshot's pixels in the ${where}`, timeoutMs: 20_000 }).catch((e) => {
      throw new Error(`${e.message}; largest difference from the file: ${difference}`)
    })
    await screenshot(driver, `viewer-fidelity-${where}-text`)
  }

  test('the lightbox shows the originals themselves: transparent, animated, exact', async () => {
    const { driver } = app
    await (await waitFor(driver, '.home-dashboard .album-card:not(.is-create)')).click()
    await poll(async () => (await countOf(driver, '.photo-tile')) === 3, { what: 'the three tiles' })
    const names = ['clear.png', 'blink.gif', 'screen.png']
    const closeLightbox = async () => {
      if ((await countOf(driver, '.lb-backdrop')) === 0) return
      await pressKey(driver, 'Escape')
      await poll(async () => (await countOf(driver, '.lb-backdrop')) === 0, { what: 'the lightbox to close' })
    }
    try {
      await checkPictures(driver, 'lightbox', async (name) => {
        await closeLightbox()
        const tile = await driver.findElement(By.css(`.photo-tile[data-photo-id="${ids[names.indexOf(name)]}"]`))
        await driver.executeScript('arguments[0].scrollIntoView({ block: "center" })', tile)
        await driver.actions({ async: true }).doubleClick(tile).perform()
        await poll(async () => (await driver.executeScript(`return document.querySelector('.lb-bottom .file-name')?.textContent`)) === name, {
          what: `the lightbox on ${name}`,
        })
      })
    } finally {
      await closeLightbox()
      await pressKey(driver, 'Escape')
      await poll(async () => (await countOf(driver, '.photo-tile')) === 0, { what: 'the album view to close' })
    }
  })

  test('the slideshow shows small originals from their own bytes: transparent, animated, exact', async () => {
    const { driver } = app
    await (await waitFor(driver, '.home-dashboard .play-btn')).click()
    await waitFor(driver, '.th .th-photo')
    await pressKey(driver, ' ')
    await poll(async () => (await driver.executeScript(`return document.querySelector('.th-btn.is-primary')?.getAttribute('aria-label')`)) === '继续', {
      what: 'paused',
    })
    const slideName = () => driver.executeScript(`return ${SHOWN.slideshow}?.alt ?? null`)
    await checkPictures(driver, 'slideshow', async (name) => {
      await poll(async () => {
        if ((await slideName()) === name) return true
        await pressKey(driver, 'ArrowRight')
        await poll(async () => (await countOf(driver, '.th-frame')) === 1, { what: 'the slide change to end' })
        return false
      }, { what: `the slide of ${name}` })
    })
    await pressKey(driver, 'Escape')
    await poll(async () => (await countOf(driver, '.th')) === 0, { what: 'the slideshow to close' })
  })
})
