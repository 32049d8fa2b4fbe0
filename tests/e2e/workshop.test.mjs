// The image workshop in the real window: files come in through the import
// menu and the clipboard, the tools edit the active item, undo and redo work,
// the stash marks items, the stage and a rendered output agree, and stripped
// bytes lose their location while staying upright.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync, spawn } from 'node:child_process'
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { By, Key } from 'selenium-webdriver'
import { launch, poll, screenshot, sleep, startWindowManager, waitFor } from './harness.mjs'
import { answerFilesDialog, setUpLibraryAndAccount } from './import-helpers.mjs'
import { seedCatalogue } from './browse-helpers.mjs'
import { recordToasts } from './backup-helpers.mjs'
import { asyncJs, clickText as clickTextOnce, js } from './workshop-helpers.mjs'

const UI_TIMEOUT_MS = 30_000

function makeImage(file, args) {
  execFileSync('convert', [...args, file])
}

async function click(driver, css) {
  const el = await waitFor(driver, css)
  await el.click()
  return el
}

async function clickText(driver, css, text) {
  step = `${css} "${text}"`
  return clickTextOnce(driver, css, text)
}

let step = ''

/** The element's box once no transition runs in the page and two reads a frame apart agree. */
async function settledRect(driver, el) {
  let last = null
  await poll(
    async () => {
      const idle = await asyncJs(driver, () =>
        new Promise((done) => requestAnimationFrame(() => done(document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getTiming().iterations === Infinity)))),
      )
      const rect = await el.getRect()
      const same = idle && last && ['x', 'y', 'width', 'height'].every((k) => rect[k] === last[k])
      last = rect
      return same
    },
    { what: 'the stage to settle', timeoutMs: UI_TIMEOUT_MS },
  )
  return last
}
const key = (driver, k) => driver.actions().sendKeys(k).perform()
const text = async (driver, css) => (await (await waitFor(driver, css)).getText()).trim()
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

  test('import two photos, edit with every tool, undo and redo, stash', async (t) => {
    const { driver, env, proc } = app
    t.after?.(() => {})
    try {
      await editFlow(driver, env, proc)
    } catch (e) {
      await screenshot(driver, 'workshop-failure').catch(() => {})
      throw new Error(`${e.message} (last step: ${step})`)
    }
  })

  async function editFlow(driver, env, proc) {
    await setUpLibraryAndAccount(driver, join(work, 'library'))
    await clickText(driver, '.nav-item', '图像处理')
    await waitFor(driver, '[data-testid="photo-workshop"]')
    await click(driver, '.photo-workshop .gd-import-btn')
    await clickText(driver, '.gd-import-menu .gd-menu-item', '选择照片文件')
    await answerFilesDialog(proc.pid(), join(work, 'photos'), env)
    await poll(async () => (await driver.findElements(By.css('.ws-tile'))).length === 2, { what: 'two tiles', timeoutMs: 60_000 })
    await screenshot(driver, 'workshop-grid')

    // Select both and open the immersive view on the first: both form the working set.
    await driver.actions().keyDown(Key.CONTROL).sendKeys('a').keyUp(Key.CONTROL).perform()
    await poll(async () => (await driver.findElements(By.css('.ws-tile.is-selected'))).length === 2, { what: 'both selected' })
    await js(driver, () => document.querySelector('.ws-tile').focus())
    await driver.actions().sendKeys(Key.ENTER).perform()
    const canvas = await waitFor(driver, '[data-testid="ws-stage-canvas"]')
    await poll(() => js(driver, () => document.querySelector('[data-testid="ws-stage-canvas"]')?.width > 0), { what: 'stage sized' })
    assert.equal((await driver.findElements(By.css('.ws-film'))).length, 2)

    // Crop: a frame dragged out from a corner.
    await key(driver, '1')
    await waitFor(driver, '.ws-crop-frame')
    // The drawer slides open with the tool: drag only once the stage has its final size.
    const rect = await settledRect(driver, canvas)
    const at = (fx, fy) => ({ origin: canvas, x: Math.round((fx - 0.5) * rect.width), y: Math.round((fy - 0.5) * rect.height) })
    await driver.actions().move(at(0.1, 0.1)).press().move(at(0.3, 0.3)).move(at(0.7, 0.8)).release().perform()
    const cropped = await text(driver, '.ws-crop-label')
    const [cw, ch] = cropped.split('×').map(Number)
    assert.ok(Math.abs(cw - 720) <= 6 && Math.abs(ch - 560) <= 6, cropped)
    // Rotate right: the frame turns with the picture.
    await click(driver, 'button[title="右转 90°"]')
    await poll(async () => (await text(driver, '.ws-crop-label')) === `${ch}×${cw}`, { what: 'rotated frame' })

    // Text: typed in place, Enter commits.
    await key(driver, '3')
    await clickText(driver, '.ws-tool-panel button', '+ 添加文字')
    const editor = await waitFor(driver, '.ws-text-editor')
    await editor.sendKeys('你好 Moravel')
    await editor.sendKeys(Key.ENTER)
    await poll(async () => (await driver.findElements(By.css('.ws-text-editor'))).length === 0, { what: 'editor closed' })
    assert.equal((await driver.findElements(By.css('.ws-text-box'))).length, 1)
    await screenshot(driver, 'workshop-text-box')

    // Mosaic: one stroke across the middle.
    await key(driver, '2')
    await driver.actions().move(at(0.3, 0.5)).press().move(at(0.5, 0.52)).move(at(0.7, 0.5)).release().perform()
    const strokeButtons = () => driver.findElements(By.xpath("//button[normalize-space()='撤销一笔']"))
    const strokeUndoEnabled = async () => (await (await strokeButtons())[0].isEnabled())
    assert.equal(await strokeUndoEnabled(), true)

    // Undo takes the stroke away, redo brings it back.
    await driver.actions().keyDown(Key.CONTROL).sendKeys('z').keyUp(Key.CONTROL).perform()
    await poll(async () => !(await strokeUndoEnabled()), { what: 'stroke undone' })
    assert.match(await toastText(driver), /已撤销：上一笔打码/)
    await driver.actions().keyDown(Key.CONTROL).keyDown(Key.SHIFT).sendKeys('z').keyUp(Key.SHIFT).keyUp(Key.CONTROL).perform()
    await poll(strokeUndoEnabled, { what: 'stroke redone' })

    // In the text box editor Ctrl+Shift+Z and Ctrl+Y are the editor's: they
    // reach the text area unhandled and the undone stroke stays undone.
    await driver.actions().keyDown(Key.CONTROL).sendKeys('z').keyUp(Key.CONTROL).perform()
    await poll(async () => !(await strokeUndoEnabled()), { what: 'stroke undone again' })
    await key(driver, '3')
    await (await waitFor(driver, '.ws-text-box')).click()
    const boxEditor = await waitFor(driver, '.ws-text-editor')
    await poll(() => js(driver, () => document.activeElement?.classList.contains('ws-text-editor')), { what: 'the editor focused' })
    await recordToasts(driver)
    // registered after the workshop's own listener on the window, so it sees what that one did
    await js(driver, () => {
      window.__editorKeys = []
      window.addEventListener(
        'keydown',
        (e) => {
          if (e.ctrlKey) window.__editorKeys.push(`${e.key.toLowerCase()}:${e.defaultPrevented}:${e.target.className}`)
        },
        true,
      )
    })
    await driver.actions().keyDown(Key.CONTROL).keyDown(Key.SHIFT).sendKeys('z').keyUp(Key.SHIFT).keyUp(Key.CONTROL).perform()
    await driver.actions().keyDown(Key.CONTROL).sendKeys('y').keyUp(Key.CONTROL).perform()
    await poll(async () => (await js(driver, () => window.__editorKeys.filter((k) => !k.startsWith('control') && !k.startsWith('shift')).length)) === 2, {
      what: 'both keys',
      timeoutMs: UI_TIMEOUT_MS,
    })
    await js(driver, () => (window.__editorKeys = window.__editorKeys.filter((k) => !k.startsWith('control') && !k.startsWith('shift'))))
    assert.deepEqual(await js(driver, () => window.__editorKeys), ['z:false:ws-text-editor', 'y:false:ws-text-editor'])
    await boxEditor.sendKeys(Key.ESCAPE)
    await poll(async () => (await driver.findElements(By.css('.ws-text-editor'))).length === 0, { what: 'editor closed' })
    const toasts = await js(driver, () => window.__toasts)
    assert.ok(!toasts.some((t) => t.startsWith('已重做')), `the workshop redid while the editor had the focus: ${toasts}`)
    await key(driver, '2')
    await poll(async () => (await strokeButtons()).length > 0, { what: 'the mosaic panel' })
    assert.equal(await strokeUndoEnabled(), false)
    // outside the editor redo is the workshop's again
    await driver.actions().keyDown(Key.CONTROL).sendKeys('y').keyUp(Key.CONTROL).perform()
    await poll(strokeUndoEnabled, { what: 'stroke redone by Ctrl+Y' })

    // 1:1 with the blurred pad fill, then stash.
    await click(driver, '.ws-panel:nth-of-type(2) .ws-panel-head')
    await clickText(driver, '.ws-seg button', '1:1')
    // the mosaic tile again: no tool, the stage shows the output
    await js(driver, () => document.querySelector('.ws-tool[data-tool="mosaic"]').click())
    await poll(async () => (await driver.findElements(By.css('.ws-tool.is-on'))).length === 0, { what: 'no tool' })
    // Ctrl+S flashes "保存编辑" as saved, as a click on it does.
    await js(driver, () => {
      window.__stashFlashed = false
      new MutationObserver(() => {
        if (document.querySelector('[data-testid="ws-stash"].is-flash')) window.__stashFlashed = true
      }).observe(document.body, { subtree: true, attributes: true, childList: true, characterData: true })
    })
    await driver.actions().keyDown(Key.CONTROL).sendKeys('s').keyUp(Key.CONTROL).perform()
    await poll(async () => /已暂存 1 张编辑/.test(await toastText(driver)), { what: 'stash toast' })
    await poll(() => js(driver, () => window.__stashFlashed), { what: '保存编辑 flashing as saved' })
    await screenshot(driver, 'workshop-immersive')

    // The stash preview is rendered by the output pipeline: it matches the stage.
    const diff = await poll(
      () =>
        asyncJs(driver, async () => {
          const film = document.querySelector('.ws-film.is-active img')
          const stage = document.querySelector('[data-testid="ws-stage-canvas"]')
          if (!film || !stage) return null
          const img = new Image()
          img.src = film.src
          await img.decode()
          if (img.naturalWidth !== img.naturalHeight) return null // still the thumbnail
          const N = 96
          const pixels = (src) => {
            const c = document.createElement('canvas')
            c.width = N
            c.height = N
            const x = c.getContext('2d')
            x.drawImage(src, 0, 0, N, N)
            return x.getImageData(0, 0, N, N).data
          }
          const a = pixels(stage)
          const b = pixels(img)
          let sum = 0
          let edge = 0
          for (let i = 0; i < a.length; i += 4) {
            const d = (Math.abs(a[i] - b[i]) + Math.abs(a[i + 1] - b[i + 1]) + Math.abs(a[i + 2] - b[i + 2])) / 3
            sum += d
            if ((i / 4) % N < 6) edge += d // the pad fill on the left
          }
          return { mean: sum / (N * N), edge: edge / (6 * N), size: stage.width + 'x' + stage.height }
        }),
      { what: 'stash preview' },
    )
    assert.ok(diff.mean < 12, `stage and output differ: ${JSON.stringify(diff)}`)
    assert.ok(diff.edge < 12, `pad fill differs: ${JSON.stringify(diff)}`)
  }

  test('an image on the X clipboard is pasted as a new item', async () => {
    const { driver, env } = app
    await click(driver, '[data-testid="ws-back"]')
    const png = join(work, 'clip.png')
    makeImage(png, ['-size', '300x200', 'xc:#22aa55'])
    const clip = spawn('xclip', ['-selection', 'clipboard', '-t', 'image/png', '-i', png], { env, stdio: 'ignore', detached: true })
    clip.unref()
    await sleep(500)
    await js(driver, () => document.activeElement?.blur())
    await driver.actions().keyDown(Key.CONTROL).sendKeys('v').keyUp(Key.CONTROL).perform()
    await poll(async () => (await driver.findElements(By.css('.ws-tile'))).length === 3, { what: 'pasted tile', timeoutMs: 20_000 })
    const names = await js(driver, () => [...document.querySelectorAll('.ws-name')].map((n) => n.textContent))
    assert.ok(names.some((n) => /^粘贴图片_\d+\.png$/.test(n)), names.join(','))
    await screenshot(driver, 'workshop-after-paste')
    try {
      process.kill(-clip.pid)
    } catch {
      // already gone
    }
  })
})

/** Opens the seeded album of three, selects all its photos or the first, and picks "图像处理" in the photo menu. */
async function handOverFromAlbum(driver, { all }) {
  // the album may still be open from an earlier hand-over
  if ((await driver.findElements(By.css('.photo-tile'))).length === 0) await (await waitFor(driver, '.home-dashboard .album-card:not(.is-create)')).click()
  await poll(async () => (await driver.findElements(By.css('.photo-tile'))).length === 3, { what: 'three album tiles' })
  const first = (await driver.findElements(By.css('.photo-tile')))[0]
  if (all) await driver.actions().keyDown(Key.CONTROL).sendKeys('a').keyUp(Key.CONTROL).perform()
  else await first.click()
  await driver.actions({ async: true }).contextClick(first).perform()
  await waitFor(driver, '.tile-menu')
  await clickText(driver, '.tile-menu .browse-menu-item', '图像处理')
}

describe('hand-over from the main window', () => {
  let app
  let work
  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'moravel-workshop-seed-'))
    app = await launch()
    await setUpLibraryAndAccount(app.driver, join(work, 'library'))
    await seedCatalogue(app.driver, { photos: 3, albums: 1 })
    await app.driver.navigate().refresh()
    await waitFor(app.driver, '.home-dashboard .album-card:not(.is-create)')
  })
  after(async () => {
    await app?.quit()
    if (work) rmSync(work, { recursive: true, force: true })
  })

  test('"图像处理" in the photo menu brings the selected photos into the workshop', async () => {
    const { driver } = app
    await handOverFromAlbum(driver, { all: true })
    await poll(async () => (await driver.findElements(By.css('.ws-tile'))).length === 3, { what: 'three workshop tiles' })
    await poll(async () => /已载入 3 张图片到图像处理/.test(await toastText(driver)), { what: 'hand-over toast' })
    const names = await js(driver, () => [...document.querySelectorAll('.ws-name')].map((n) => n.textContent).sort())
    assert.deepEqual(names, ['IMG_00001.jpg', 'IMG_00002.jpg', 'IMG_00003.jpg'])
  })

  test('handing over a photo already in the list says so, and no "已载入" toast covers it', async () => {
    const { driver } = app
    // another tile becomes active, so the hand-over's own choice of the active item shows
    const third = await js(driver, () => [...document.querySelectorAll('.ws-tile')].find((t) => t.querySelector('.ws-name')?.textContent.trim() === 'IMG_00003.jpg'))
    await third.click()
    await poll(() => js(driver, () => document.querySelector('.ws-tile.is-active')?.querySelector('.ws-name')?.textContent.trim() === 'IMG_00003.jpg'), {
      what: 'the third tile active',
    })
    await recordToasts(driver)
    await clickText(driver, '.sidebar .nav-item', '首页')
    await handOverFromAlbum(driver, { all: false })
    // the hand-over ends by making its photo active, after its toasts
    await poll(() => js(driver, () => document.querySelector('.ws-tile.is-active')?.querySelector('.ws-name')?.textContent.trim() === 'IMG_00001.jpg'), {
      what: 'the handed-over photo active',
      timeoutMs: UI_TIMEOUT_MS,
    })
    const toasts = await js(driver, () => window.__toasts)
    assert.ok(toasts.includes('这 1 张照片已经在当前列表里了，没有重复添加'), JSON.stringify(toasts))
    assert.ok(!toasts.some((t) => t.startsWith('已载入 1 张')), JSON.stringify(toasts))
    assert.equal(await driver.findElements(By.css('.ws-tile')).then((t) => t.length), 3)
  })
})

describe('the workshop kept while other views are shown', () => {
  let app
  let stopWm
  let work
  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'moravel-workshop-kept-'))
    mkdirSync(join(work, 'photos'))
    makeImage(join(work, 'photos', 'one.png'), ['-size', '600x400', 'xc:orange'])
    makeImage(join(work, 'photos', 'two.png'), ['-size', '300x500', 'xc:purple'])
    stopWm = await startWindowManager()
    app = await launch()
    await setUpLibraryAndAccount(app.driver, join(work, 'library'))
    await seedCatalogue(app.driver, { photos: 3, albums: 1 })
    await app.driver.navigate().refresh()
    await waitFor(app.driver, '.home-dashboard .album-card:not(.is-create)')
  })
  after(async () => {
    await app?.quit()
    await stopWm?.()
    if (work) rmSync(work, { recursive: true, force: true })
  })

  /** The grid's tiles: name, output size and whether selected. */
  const tiles = (driver) =>
    js(driver, () =>
      [...document.querySelectorAll('.ws-tile')].map((t) => ({
        name: t.querySelector('.ws-name')?.textContent.trim(),
        output: t.querySelector('.ws-output')?.textContent.trim(),
        selected: t.classList.contains('is-selected'),
      })),
    )
  const tileNamed = async (driver, name) => {
    // the driver reads no text from names clipped with an ellipsis: the DOM is asked
    const el = await js(driver, (n) => [...document.querySelectorAll('.ws-tile')].find((t) => t.querySelector('.ws-name')?.textContent.trim() === n), name)
    if (!el) throw new Error(`no tile ${name}`)
    return el
  }
  const statusText = (driver) => js(driver, () => document.querySelector('.ws-status')?.textContent.replace(/\s+/g, ' ').trim() ?? '')
  const goTo = (driver, label) => clickText(driver, '.sidebar .nav-item', label)

  async function turnInImmersive(driver, name, turned) {
    // the tile clicked alone, then Enter on it opens the immersive view
    await (await tileNamed(driver, name)).click()
    await poll(() => js(driver, (n) => [...document.querySelectorAll('.ws-tile.is-active.is-selected .ws-name')].some((e) => e.textContent.trim() === n), name), {
      what: `${name} active`,
    })
    await key(driver, Key.ENTER)
    await waitFor(driver, '[data-testid="ws-stage-canvas"]', UI_TIMEOUT_MS)
    await key(driver, '1')
    await click(driver, 'button[title="右转 90°"]')
    await poll(async () => (await text(driver, '.ws-header')).includes(`· ${turned} ·`), { what: 'the turned size in the header' })
  }

  test('files, a pasted image, undo and selection survive a look at the home page', async () => {
    const { driver, env, proc } = app
    try {
      await goTo(driver, '图像处理')
      await click(driver, '.photo-workshop .gd-import-btn')
      await clickText(driver, '.gd-import-menu .gd-menu-item', '选择照片文件')
      await answerFilesDialog(proc.pid(), join(work, 'photos'), env)
      await poll(async () => (await tiles(driver)).length === 2, { what: 'two tiles', timeoutMs: 60_000 })
      const png = join(work, 'clip.png')
      makeImage(png, ['-size', '200x120', 'xc:#22aa55'])
      const clip = spawn('xclip', ['-selection', 'clipboard', '-t', 'image/png', '-i', png], { env, stdio: 'ignore', detached: true })
      clip.unref()
      await sleep(500)
      await js(driver, () => document.activeElement?.blur())
      await driver.actions().keyDown(Key.CONTROL).sendKeys('v').keyUp(Key.CONTROL).perform()
      await poll(async () => (await tiles(driver)).length === 3, { what: 'the pasted tile', timeoutMs: 20_000 })
      try {
        process.kill(-clip.pid)
      } catch {
        // already gone
      }
      const pasted = (await tiles(driver)).find((t) => /^粘贴图片_/.test(t.name)).name

      // one.png turned in the immersive view, then one.png and the pasted image selected in the grid
      await turnInImmersive(driver, 'one.png', '400×600')
      await click(driver, '[data-testid="ws-back"]')
      await (await tileNamed(driver, 'one.png')).click()
      await driver.actions().keyDown(Key.CONTROL).click(await tileNamed(driver, pasted)).keyUp(Key.CONTROL).perform()
      const before = await poll(
        async () => {
          const now = await tiles(driver)
          return now.filter((t) => t.selected).length === 2 ? now : null
        },
        { what: 'two selected' },
      )
      assert.equal(before.find((t) => t.name === 'one.png').output, '400×600')

      await goTo(driver, '首页')
      await waitFor(driver, '.home-dashboard')
      await goTo(driver, '图像处理')
      await waitFor(driver, '[data-testid="photo-workshop"]')
      await poll(async () => (await tiles(driver)).length === 3, { what: 'three tiles after the home page' }).catch(async (e) => {
        throw new Error(`${e.message}: ${JSON.stringify(await tiles(driver))}`)
      })
      assert.deepEqual(await tiles(driver), before, 'the items and the selection are kept')

      // the turn is still in the undo history
      await driver.actions().keyDown(Key.CONTROL).sendKeys('z').keyUp(Key.CONTROL).perform()
      await poll(async () => (await tiles(driver)).find((t) => t.name === 'one.png').output === '600×400', { what: 'the turn undone' }).catch(
        async (e) => {
          throw new Error(`${e.message} (toast: ${await toastText(driver)})`)
        },
      )
    } catch (e) {
      await screenshot(driver, 'workshop-kept-failure').catch(() => {})
      throw e
    }
  })

  test('a photo handed over from an album joins the items there; a staged turn stays', async () => {
    const { driver } = app
    try {
      await waitFor(driver, '.ws-tile')
      const there = (await tiles(driver)).length
      await turnInImmersive(driver, 'two.png', '500×300')
      await driver.actions().keyDown(Key.CONTROL).sendKeys('s').keyUp(Key.CONTROL).perform()
      await poll(async () => /已暂存 1 张编辑/.test(await toastText(driver)), { what: 'stash toast' })
      await click(driver, '[data-testid="ws-back"]')
      await poll(async () => /已暂存 1 ·/.test(await statusText(driver)), { what: 'one stashed in the status bar' })

      await goTo(driver, '首页')
      await handOverFromAlbum(driver, { all: false })
      await poll(async () => /已载入 1 张图片到图像处理/.test(await toastText(driver)), { what: 'hand-over toast' })
      let now = null
      await poll(
        async () => {
          now = await tiles(driver)
          return now.length === there + 1
        },
        { what: 'the handed-over photo added' },
      ).catch(async (e) => {
        throw new Error(`${e.message}: ${JSON.stringify(now)} (${there} before; ${await statusText(driver)})`)
      })
      assert.equal(now.find((t) => t.name === 'two.png')?.output, '500×300', 'the staged turn is kept')
      assert.match(await statusText(driver), new RegExp(`已暂存 1 · 已导出 0 / ${there + 1}`))
    } catch (e) {
      await screenshot(driver, 'workshop-handover-failure').catch(() => {})
      throw e
    }
  })
})
