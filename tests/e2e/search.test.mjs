// Searching a seeded account in the real program: typed text applies after a
// pause, Enter turns it into chips, a year facet narrows the results, the
// results select and open the tile menu like an album, and nothing applies
// while an input method is composing.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { By, Key } from 'selenium-webdriver'
import { launch, poll, screenshot, sleep, waitFor } from './harness.mjs'
import { setUpLibraryAndAccount } from './import-helpers.mjs'
import { seedCatalogue } from './browse-helpers.mjs'

const NOTES = [
  { date: '2024/3/15', people: '张三', location: '北京', event: '春游' },
  { date: '2023-12-25', people: '李四', location: '上海', event: '圣诞' },
  { date: '2024-07-01', people: '张三', location: '上海', event: '北京出差' },
  { date: '', people: '', location: '', event: '' },
]

const count = (driver, css) => driver.executeScript(`return document.querySelectorAll(arguments[0]).length`, css)
const title = (driver) => driver.executeScript(`return document.querySelector('.home-head h1').textContent`)
const chipTexts = (driver) => driver.executeScript(`return [...document.querySelectorAll('.search-chip-text')].map((c) => c.textContent)`)

/** Sets the box's text as typing does: one input event. */
const typeText = (driver, text) =>
  driver.executeScript(
    `const input = document.querySelector('.search-input')
     input.focus()
     input.value = arguments[0]
     input.dispatchEvent(new InputEvent('input', { bubbles: true, data: arguments[0] }))`,
    text,
  )

describe('searching a seeded account', () => {
  let app
  let work
  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'moravel-search-'))
    app = await launch()
    await setUpLibraryAndAccount(app.driver, join(work, 'library'))
    await seedCatalogue(app.driver, { photos: 200, albums: 2, albumNames: ['家庭旅行', '工作'], notes: NOTES })
    await app.driver.navigate().refresh()
    await waitFor(app.driver, '.home-dashboard .album-card:not(.is-create)')
    await poll(async () => /总收录\s*200\s*张照片/.test(await app.driver.executeScript('return document.body.innerText')), { what: 'the library' })
  })
  after(async () => {
    await app?.quit()
    if (work) rmSync(work, { recursive: true, force: true })
  })

  test('typed text applies after a pause; Enter turns it into chips', async () => {
    const { driver } = app
    await typeText(driver, '上海')
    await poll(async () => (await title(driver)).includes('与【上海】相关：100 张照片 · 2 个相册'), { what: 'the live result' })
    assert.deepEqual(await chipTexts(driver), [])
    assert.equal(await count(driver, '.search-results .photo-tile'), 60)
    assert.equal(await count(driver, '.library-card'), 0)
    assert.equal(await count(driver, '.related-head'), 1)
    await driver.findElement(By.css('.search-input')).sendKeys(Key.ENTER)
    await poll(async () => (await chipTexts(driver)).join() === '上海', { what: 'the chip' })
    assert.equal(await driver.findElement(By.css('.search-input')).getAttribute('value'), '')
    await screenshot(driver, 'search-results')
  })

  test('a year facet narrows the results and marks the filter button', async () => {
    const { driver } = app
    await driver.findElement(By.css('.filter-btn')).click()
    await waitFor(driver, '.filter-panel')
    const years = await driver.findElements(By.css('.filter-row[data-kind="years"] .filter-option'))
    assert.deepEqual(await Promise.all(years.map((y) => y.getText())), ['2024', '2023'])
    await years[0].click()
    await poll(async () => (await title(driver)).includes('与【上海】相关：50 张照片'), { what: 'the narrowed result' })
    assert.equal(await count(driver, '.filter-btn .filter-dot'), 1)
    await screenshot(driver, 'search-filter-panel')
    await driver.actions().sendKeys(Key.ESCAPE).perform()
    await poll(async () => (await count(driver, '.filter-panel')) === 0, { what: 'the panel to close' })
  })

  test('Ctrl+A selects every result and the context menu acts on them', async () => {
    const { driver } = app
    await driver.executeScript(`document.activeElement?.blur()`)
    await driver.executeScript(`window.dispatchEvent(new KeyboardEvent('keydown', { key: 'a', ctrlKey: true }))`)
    await poll(async () => (await count(driver, '.search-results .photo-tile.is-selected')) === 50, { what: 'all results selected' })
    const tile = await driver.findElement(By.css('.search-results .photo-tile'))
    await driver.actions({ async: true }).contextClick(tile).perform()
    await waitFor(driver, '.tile-menu')
    assert.match(await driver.executeScript(`return document.querySelector('.tile-menu-head').textContent`), /已选 50 张/)
    await screenshot(driver, 'search-context-menu')
    await driver.actions().sendKeys(Key.ESCAPE).perform()
    await poll(async () => (await count(driver, '.tile-menu')) === 0, { what: 'the menu to close' })
  })

  test('Backspace in the empty box removes the last chip; clearing all conditions returns to the dashboard', async () => {
    const { driver } = app
    const input = await driver.findElement(By.css('.search-input'))
    await input.sendKeys(Key.BACK_SPACE)
    await poll(async () => (await chipTexts(driver)).length === 0, { what: 'the chip to go' })
    // The year filter is still on: the results stay, without a query text.
    assert.equal((await title(driver)).trim(), '搜索结果')
    assert.equal(await count(driver, '.search-clear'), 0)
    await driver.findElement(By.css('.filter-btn')).click()
    await (await waitFor(driver, '.filter-panel .filter-clear')).click()
    await waitFor(driver, '.library-card')
    assert.equal(await title(driver), '首页')
  })

  test('nothing applies while an input method composes; its confirming Enter does not submit', async () => {
    const { driver } = app
    await driver.executeScript(
      `const input = document.querySelector('.search-input')
       input.focus()
       input.dispatchEvent(new CompositionEvent('compositionstart', { bubbles: true }))
       for (const text of ['b', 'be', 'bei', 'beij']) {
         input.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, key: 'Process', keyCode: 229 }))
         input.value = text
         input.dispatchEvent(new InputEvent('input', { bubbles: true, data: text, isComposing: true }))
       }`,
    )
    // Absence can only be watched for a while: well past the 260 ms pause.
    await sleep(800)
    assert.equal(await title(driver), '首页')
    await driver.executeScript(
      `const input = document.querySelector('.search-input')
       input.value = '北京'
       input.dispatchEvent(new CompositionEvent('compositionend', { bubbles: true, data: '北京' }))
       // WebKit delivers the confirming Enter after the composition ended, with key code 229.
       input.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, key: 'Enter', keyCode: 229 }))`,
    )
    await poll(async () => (await title(driver)).includes('与【北京】相关：100 张照片'), { what: 'the composed text to apply' })
    assert.deepEqual(await chipTexts(driver), [])
  })
})
