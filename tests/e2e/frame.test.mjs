// The main window's frame in the real program: accounts (names match without
// regard to case and surrounding spaces), the theme switch, and the exit
// dialog behind the title bar's close. The log-in and the theme are still
// there after a restart.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { join } from 'node:path'
import { By, Key } from 'selenium-webdriver'
import { freshHome, launch, poll, screenshot, sleep, waitFor } from './harness.mjs'
import { setUpLibraryAndAccount } from './import-helpers.mjs'

const textOf = async (driver, css) => (await waitFor(driver, css)).getText()
const count = (driver, css) => driver.executeScript('return document.querySelectorAll(arguments[0]).length', css)
/** The text of the last element matching `css`, or null while there is none. */
const shownText = (driver, css) =>
  driver.executeScript('const all = document.querySelectorAll(arguments[0]); return all.length ? all[all.length - 1].textContent.trim() : null', css)
const pageTheme = (driver) => driver.executeScript('return document.documentElement.dataset.theme')

async function clickLabelled(driver, css, label) {
  for (const el of await driver.findElements(By.css(css))) {
    if ((await el.getText()).trim() === label) return el.click()
  }
  throw new Error(`no ${css} labelled ${label}`)
}

/** Opens the account dialog through the user centre (or the log-in button) in the given mode. */
async function openAuthDialog(driver, mode) {
  if ((await count(driver, '.auth-dialog')) === 0) {
    if ((await count(driver, '.uc-trigger')) > 0) {
      await driver.findElement(By.css('.uc-trigger')).click()
      await clickLabelled(driver, '.account-menu-item .account-menu-title', '切换账号')
    } else {
      await driver.findElement(By.css('.btn-login')).click()
    }
    await waitFor(driver, '.auth-dialog')
  }
  const title = await textOf(driver, '#auth-dialog-title')
  const wanted = mode === 'register' ? '注册' : '登录'
  if (title !== wanted) await clickLabelled(driver, '.auth-switch .link-btn', wanted)
  await poll(async () => (await textOf(driver, '#auth-dialog-title')) === wanted, { what: `the ${wanted} form` })
}

async function fill(driver, name, value) {
  const input = await driver.findElement(By.css(`.auth-dialog input[name=${name}]`))
  await input.clear()
  await input.sendKeys(value)
}

// Each row goes on from the state the rows above left.
const accountCases = [
  { what: 'registering Alice greets her', mode: 'register', user: 'Alice', password: 'abc123', toast: '注册成功，欢迎您，Alice', shown: 'Alice' },
  { what: 'logging back in as the first account', mode: 'login', user: 'tester', password: 'secret-123', shown: 'tester' },
  { what: 'a name differing only in case is taken', mode: 'register', user: 'alice', password: 'abc123', error: '该用户名已被使用，请换一个' },
  { what: 'a wrong password is refused', mode: 'login', user: 'ALICE ', password: 'abc124', error: '密码错误，请重试' },
  { what: 'the name in another case with a trailing space logs in as Alice', mode: 'login', user: 'ALICE ', password: 'abc123', shown: 'Alice' },
]

describe('accounts, theme and exit dialog', () => {
  const home = freshHome()
  // Kept between the program's starts and removed once at the end.
  const kept = { ...home, cleanup: () => {} }
  let app
  let themeChosen

  before(async () => {
    app = await launch({ home: kept })
    await setUpLibraryAndAccount(app.driver, join(home.home, 'library'))
  })
  after(async () => {
    await app?.quit()
    home.cleanup()
  })

  for (const row of accountCases) {
    test(`accounts: ${row.what}`, async () => {
      const { driver } = app
      await openAuthDialog(driver, row.mode)
      await fill(driver, 'username', row.user)
      await fill(driver, 'password', row.password)
      if (row.mode === 'register') await fill(driver, 'confirmPassword', row.password)
      await driver.findElement(By.css('.auth-submit')).click()
      if (row.error) {
        await poll(async () => (await shownText(driver, '.auth-error')) === row.error, { what: `the error "${row.error}"` })
        assert.equal(await count(driver, '.auth-dialog'), 1)
        return
      }
      if (row.toast) {
        // An earlier toast may still be fading out: wait for this one.
        await poll(async () => (await shownText(driver, '.global-toast-text')) === row.toast, { what: `the toast "${row.toast}"` })
      }
      await poll(async () => (await count(driver, '.auth-dialog')) === 0, { what: 'the dialog to close' })
      await poll(async () => (await shownText(driver, '.uc-name')) === row.shown, { what: `the user centre to show ${row.shown}` })
    })
  }

  test('the theme button switches the theme', async () => {
    const { driver } = app
    const before = await pageTheme(driver)
    assert.ok(['light', 'dark'].includes(before), `theme ${before}`)
    await screenshot(driver, `frame-${before}`)
    await driver.findElement(By.css('.nav-theme')).click()
    themeChosen = before === 'light' ? 'dark' : 'light'
    await poll(async () => (await pageTheme(driver)) === themeChosen, { what: `the ${themeChosen} theme` })
    assert.equal(await driver.findElement(By.css('.nav-theme')).getAttribute('aria-pressed'), String(themeChosen === 'dark'))
    await screenshot(driver, `frame-${themeChosen}`)
  })

  test('the toast drops in 100 px under the title bar, centred at level 6000, and fades out', async () => {
    const { driver } = app
    // What the toast looks like as it comes in and as it goes (a transition's
    // start is seen only in the frame it begins).
    await driver.executeScript(`
      window.__toastSeen = {}
      const look = (el) => {
        const s = getComputedStyle(el)
        return { classes: el.className, duration: s.transitionDuration, opacity: s.opacity, transform: s.transform }
      }
      new MutationObserver((records) => {
        for (const r of records) {
          for (const n of r.addedNodes) if (n.classList?.contains('global-toast')) window.__toastSeen.enter = look(n)
          if (r.type === 'attributes' && r.target.classList.contains('global-toast-leave-active')) window.__toastSeen.leave ??= look(r.target)
        }
      }).observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ['class'] })`)
    // Ctrl+Z in the empty workshop with its drawer open says there is nothing to undo
    await clickLabelled(driver, '.sidebar .nav-item', '图像处理')
    const drawer = await waitFor(driver, '[data-testid="ws-drawer-toggle"]')
    if (!(await drawer.getAttribute('class')).includes('is-on')) await drawer.click()
    await poll(async () => (await drawer.getAttribute('class')).includes('is-on'), { what: 'the drawer open' })
    await driver.executeScript('document.activeElement?.blur()')
    // A toast of an earlier step still showing would take the new text without coming in again.
    await poll(async () => driver.executeScript("return !document.querySelector('.global-toast')"), {
      what: 'no toast showing',
    })
    await driver.actions().keyDown(Key.CONTROL).sendKeys('z').keyUp(Key.CONTROL).perform()
    await poll(async () => (await shownText(driver, '.global-toast-text')) === '没有可撤销的操作', { what: 'the toast' })
    const enter = await driver.executeScript('return window.__toastSeen.enter')
    assert.match(enter.classes, /global-toast-enter-from/)
    assert.equal(enter.duration, '0.45s, 0.6s')
    assert.equal(enter.opacity, '0')
    const dropY = Number(enter.transform.match(/matrix\(([^)]+)\)/)[1].split(',')[5])
    assert.ok(dropY < 0, `it comes from above: ${enter.transform}`)

    // Standing: no transition runs any more.
    const place = await poll(
      () =>
        driver.executeScript(`const t = document.querySelector('.global-toast')
          if (!t || t.getAnimations().length || t.className.includes('-active')) return null
          const r = t.getBoundingClientRect()
          return { below: r.top - document.querySelector('.app-titlebar').getBoundingClientRect().bottom,
            centre: r.left + r.width / 2 - innerWidth / 2, z: getComputedStyle(t).zIndex }`),
      { what: 'the toast standing' },
    )
    await screenshot(driver, 'frame-toast')
    assert.equal(place.below, 100)
    assert.ok(Math.abs(place.centre) <= 1, `centred: ${place.centre}`)
    assert.equal(place.z, '6000')

    const leave = await poll(() => driver.executeScript('return window.__toastSeen.leave ?? null'), { what: 'the toast leaving' })
    assert.equal(leave.duration, '0.26s, 0.26s')
    await poll(async () => (await count(driver, '.global-toast')) === 0, { what: 'the toast gone' })
    await clickLabelled(driver, '.sidebar .nav-item', '首页')
  })

  test('the title bar close asks first; cancel keeps the program, the dialog waits, confirm ends it with code 0', async () => {
    const { driver, proc } = app
    const closeButton = () => driver.findElement(By.css('.app-titlebar-btn.is-close'))
    await (await closeButton()).click()
    assert.equal(await textOf(driver, '.exit-dialog #exit-dialog-title'), '退出Moravel图册管理')
    await clickLabelled(driver, '.exit-dialog button', '取消')
    await poll(async () => (await count(driver, '.exit-dialog')) === 0, { what: 'the dialog to close' })

    await (await closeButton()).click()
    await waitFor(driver, '.exit-dialog')
    // Well past the close watchdog: an open dialog has answered the request.
    await sleep(10_000)
    assert.ok(proc.isRunning(), 'the program ended while the exit dialog was open')
    assert.equal(await count(driver, '.exit-dialog'), 1)
    // The click may not get its answer: the program ends under it.
    await clickLabelled(driver, '.exit-dialog button', '确认退出').catch(() => {})
    assert.equal(await proc.waitExit(), 0)
    await app.quit()
  })

  test('after a restart the log-in and the theme are kept', async () => {
    app = await launch({ home: kept })
    const { driver } = app
    await waitFor(driver, '.uc-name')
    assert.equal(await shownText(driver, '.uc-name'), 'Alice')
    assert.equal(await pageTheme(driver), themeChosen)
  })
})
