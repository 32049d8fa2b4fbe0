// First-run aids and the error log in the real program: a fresh profile shows
// the welcome guide, whose last page leads into registration and fades out; the
// tour then walks over the main window's controls, each bubble inside the window
// below the title bar. Replaying the tour logged out only explains why, and an
// uncaught page error lands masked in logs/error.log.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { By } from 'selenium-webdriver'
import { launch, poll, screenshot, waitFor } from './harness.mjs'
import { bindLibrary, registerAccount } from './import-helpers.mjs'

const attr = (driver, css, name) =>
  driver.executeScript('const e = document.querySelector(arguments[0]); return e ? e.getAttribute(arguments[1]) : null', css, name)
const count = (driver, css) => driver.executeScript('return document.querySelectorAll(arguments[0]).length', css)

/** Clicks the element shown with the label (waiting while layers fade in). */
async function clickLabelled(driver, css, label) {
  const el = await poll(
    async () => {
      try {
        for (const e of await driver.findElements(By.css(css))) {
          if ((await e.getText()).trim() === label) return e
        }
      } catch {
        // a button replaced while its page changes: ask again
      }
      return null
    },
    { what: `${css} labelled ${label}` },
  )
  await el.click()
}

const TOUR_TARGETS = [
  '.nav-menu .nav-item:nth-child(2)',
  '.nav-menu .nav-item:nth-child(3)',
  '.search-input-box',
  '.filter-btn',
  '.header-import',
  '.nav-theme',
  '.uc-trigger',
]

describe('welcome guide, onboarding tour and error log', () => {
  let app
  let work
  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'moravel-onboarding-'))
    app = await launch()
  })
  after(async () => {
    await app?.quit()
    if (work) rmSync(work, { recursive: true, force: true })
  })

  test('the guide of a first start leads into registration, then the tour follows', async () => {
    const { driver } = app
    await bindLibrary(driver, join(work, 'library'))
    await waitFor(driver, '.welcome-guide')
    assert.equal(await attr(driver, '.welcome-guide', 'aria-label'), '欢迎 1/4：把电脑里的照片，收进一个匣子')
    assert.equal(await count(driver, '.auth-dialog'), 0, 'no registration while the guide is shown')
    await clickLabelled(driver, '.welcome-actions .btn', '继续')
    await poll(async () => (await count(driver, '.welcome-item')) === 3, { what: 'the second page' })
    await screenshot(driver, 'onboarding-welcome-page-2')
    await clickLabelled(driver, '.welcome-actions .btn', '继续')
    await clickLabelled(driver, '.welcome-actions .btn', '继续')
    await poll(async () => (await attr(driver, '.welcome-guide', 'aria-label')) === '欢迎 4/4：一台电脑，可以几个人轮流用', {
      what: 'the last page',
    })
    // The card fades out when it closes, as it faded in.
    await driver.executeScript(`window.__welcomeFaded = false
      new MutationObserver(() => {
        if (document.querySelector('.welcome-guide.welcome-fade-leave-active')) window.__welcomeFaded = true
      }).observe(document.body, { subtree: true, attributes: true, attributeFilter: ['class'] })`)
    await clickLabelled(driver, '.welcome-actions .btn', '开始使用')
    await waitFor(driver, '.auth-dialog')
    assert.equal(await driver.executeScript('return window.__welcomeFaded'), true, 'the guide fades out')
    assert.equal(await (await driver.findElement(By.css('#auth-dialog-title'))).getText(), '注册')
    await poll(async () => (await count(driver, '.welcome-guide')) === 0, { what: 'the guide gone after its fade' })

    await registerAccount(driver)
    await waitFor(driver, '.onboarding-tour .tour-bubble.is-ready')
    for (let i = 0; i < TOUR_TARGETS.length; i++) {
      await poll(async () => (await attr(driver, '.onboarding-tour', 'aria-label'))?.startsWith(`新手引导 ${i + 1}/7：`), {
        what: `tour step ${i + 1}`,
      })
      const present = await driver.executeScript(
        'const e = document.querySelector(arguments[0]); if (!e) return false; const r = e.getBoundingClientRect(); return r.width > 0 || r.height > 0',
        TOUR_TARGETS[i],
      )
      // Every step points at a control of the home view.
      assert.equal(present, true, `the target of step ${i + 1} (${TOUR_TARGETS[i]}) is on the home view`)
      // The bubble is laid out again on the next frame; wait for the settled placement.
      await poll(async () => ((await attr(driver, '.tour-bubble', 'data-placement')) === 'center') === !present, {
        what: `the placement of step ${i + 1}`,
      })
      assert.equal(await count(driver, '.tour-spotlight'), present ? 1 : 0, `spotlight of step ${i + 1}`)
      // The bubble glides to its place; click once it is there.
      await poll(
        () =>
          driver.executeScript(`const b = document.querySelector('.tour-bubble'); const r = b.getBoundingClientRect()
            return Math.abs(r.top - parseFloat(b.style.top)) < 1 && Math.abs(r.left - parseFloat(b.style.left)) < 1`),
        { what: `the bubble of step ${i + 1} to settle` },
      )
      // The whole bubble lies inside the window, below the title bar.
      const place = await driver.executeScript(`const r = document.querySelector('.tour-bubble').getBoundingClientRect()
        const bar = document.querySelector('.app-titlebar')
        return { top: r.top, bottom: r.bottom, left: r.left, right: r.right, barBottom: bar ? bar.getBoundingClientRect().bottom : 0,
          width: innerWidth, height: innerHeight }`)
      assert.ok(
        place.top >= place.barBottom && place.bottom <= place.height && place.left >= 0 && place.right <= place.width,
        `the bubble of step ${i + 1} inside the window below the title bar: ${JSON.stringify(place)}`,
      )
      if (i === 0 || i === 2 || i === 6) await screenshot(driver, `onboarding-tour-step-${i + 1}`)
      const next = await driver.findElement(By.css('.tour-next'))
      assert.equal((await next.getText()).trim(), i === TOUR_TARGETS.length - 1 ? '完成' : '下一步')
      await next.click()
    }
    await poll(async () => (await count(driver, '.onboarding-tour')) === 0, { what: 'the tour to close' })
    assert.equal(await driver.executeScript("return localStorage.getItem('moravel:onboarding-done')"), 'true')
    assert.equal(await driver.executeScript("return localStorage.getItem('moravel:welcome-done')"), 'true')
  })

  test('replaying the tour while logged out only asks for a log-in', async () => {
    const { driver } = app
    await (await waitFor(driver, '.uc-trigger')).click()
    await clickLabelled(driver, '.account-menu-item .account-menu-title', '退出登录')
    await clickLabelled(driver, '.modal-actions .btn', '确认退出')
    await waitFor(driver, '.btn-login')
    await clickLabelled(driver, '.nav-item .nav-label', '关于')
    await (await waitFor(driver, '.about-replay-tour')).click()
    await poll(async () => (await driver.executeScript("return document.querySelector('.global-toast-text')?.textContent")) === '新手引导会在登录后出现，先登录一下吧', {
      what: 'the log-in hint',
    })
    assert.equal(await count(driver, '.onboarding-tour'), 0)
  })

  test('an uncaught page error is written masked to logs/error.log', async () => {
    const { driver } = app
    const log = join(app.dataDir, 'logs', 'error.log')
    await driver.executeScript(`
      setTimeout(() => { throw new Error('broken password=hunter2 at data:image/png;base64,AAAA') }, 0)
      Promise.reject({ token: 'abc', note: 'x' })`)
    await poll(() => existsSync(log) && readFileSync(log, 'utf8').trim().split('\n').length >= 2, { what: 'two log lines' })
    const text = readFileSync(log, 'utf8')
    assert.ok(!text.includes('hunter2') && !text.includes('"abc"') && !text.includes('AAAA'), text)
    const entries = text.trim().split('\n').map((l) => JSON.parse(l))
    const windowError = entries.find((e) => e.kind === 'window.error')
    assert.ok(windowError, text)
    assert.equal(windowError.message, 'broken password=[redacted] at [data-url]')
    assert.equal(windowError.name, 'Error')
    const rejection = entries.find((e) => e.kind === 'unhandledrejection')
    assert.equal(rejection?.message, '{"token=[redacted],"note":"x"}')
  })
})
