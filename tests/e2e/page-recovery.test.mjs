// The page's web process ends under the program (killed, as a crash would):
// the end is written to the error log, the page is loaded again and comes back
// to the home view with the library and the log-in, and tells the user so.
// Three ends within a minute show a native dialog with the log's place
// instead, and the program ends once it is answered. The automation session
// ends with the web process, so the first test attaches a new one to the
// running program.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import { existsSync, mkdirSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import { Builder } from 'selenium-webdriver'
import { findWindow, freePort, freshHome, launch, poll, screenshot, sendKeys, startWindowManager, xdotool } from './harness.mjs'
import { setUpLibraryAndAccount, webProcessesOf } from './import-helpers.mjs'

/** True once the page shows `css`. */
const shows = (driver, css) => driver.executeScript('return document.querySelector(arguments[0]) !== null', css)

/** The toast's text, or "" while there is none. */
const toast = (driver) => driver.executeScript('return document.querySelector(".global-toast-text")?.textContent ?? ""')

/** A new automation session on the program that is already running (through its inspector address). */
async function attach(app) {
  const environ = readFileSync(`/proc/${app.proc.pid()}/environ`, 'utf8').split('\0')
  const address = environ.find((l) => l.startsWith('WEBKIT_INSPECTOR_SERVER='))?.split('=')[1]
  assert.ok(address, 'the program has an inspector address')
  const port = await freePort()
  const proc = spawn('WebKitWebDriver', [`--port=${port}`], { env: app.env, stdio: ['ignore', 'inherit', 'inherit'] })
  await poll(() => fetch(`http://127.0.0.1:${port}/status`).then((r) => r.ok, () => false), { what: 'a second WebKitWebDriver' })
  const driver = await new Builder()
    .usingServer(`http://127.0.0.1:${port}`)
    .withCapabilities({ browserName: 'moravel', 'webkitgtk:browserOptions': { targetAddress: address } })
    .build()
  return {
    driver,
    async close() {
      await driver.quit().catch(() => {})
      proc.kill('SIGTERM')
    },
  }
}

describe('a page whose web process ended', () => {
  let app
  let second
  before(async () => {
    app = await launch()
    const library = join(app.home, 'library')
    mkdirSync(library)
    await setUpLibraryAndAccount(app.driver, library)
    await poll(() => shows(app.driver, '.home-dashboard'), { what: 'the home view' })
  })
  after(async () => {
    await second?.close()
    await app?.quit()
  })

  test('comes back to the home view, says it was reloaded and logs why', async () => {
    const pid = app.proc.pid()
    const before = webProcessesOf(pid)
    assert.ok(before.length > 0, 'a web process runs')
    for (const p of before) process.kill(p, 'SIGKILL')
    await poll(() => webProcessesOf(pid).some((p) => !before.includes(p)), { what: 'a new web process' })

    second = await attach(app)
    const { driver } = second
    const seen = await poll(async () => ((await toast(driver)).includes('页面意外退出') ? toast(driver) : null), {
      what: 'the reloaded toast',
    })
    assert.equal(seen.trim(), '页面意外退出，已重新载入')
    await poll(() => shows(driver, '.home-dashboard'), { what: 'the home view again' })
    await screenshot(driver, 'page-recovery-reloaded')
    // Still logged in, in the same program; the mark has left the address,
    // so a later reload does not repeat the toast.
    assert.equal(await shows(driver, '.auth-dialog'), false)
    assert.ok(app.proc.isRunning())
    assert.equal(await driver.executeScript('return location.search'), '')

    const log = join(app.dataDir, 'logs', 'error.log')
    await poll(() => existsSync(log), { what: 'the error log' })
    const entries = readFileSync(log, 'utf8').trim().split('\n').map((l) => JSON.parse(l))
    const ended = entries.find((e) => e.kind === 'web-process.terminated')
    assert.ok(ended, 'the end is logged')
    assert.equal(ended.extra.reason, 'crashed')
    for (const key of ['time', 'kind', 'message', 'name', 'stack', 'extra']) assert.ok(key in ended, key)
  })
})

describe('a page whose web process keeps ending', () => {
  let stopWm
  let app
  const sessions = []
  const home = freshHome()
  before(async () => {
    stopWm = await startWindowManager(home.env)
    app = await launch({ home: { ...home, cleanup: () => {} } })
  })
  after(async () => {
    for (const s of sessions) await s.close()
    await app?.quit()
    await stopWm?.()
    home.cleanup()
  })

  const windowsOf = async (pid) =>
    (await xdotool(['search', '--onlyvisible', '--pid', String(pid)], home.env).catch(() => '')).split('\n').filter(Boolean)

  test('is not loaded again after the third end within a minute: a dialog names the log', async () => {
    const pid = app.proc.pid()
    const main = await findWindow(pid, home.env)
    for (let end = 1; end <= 3; end++) {
      // Each time the page has loaded (a web process killed while it starts
      // takes WebKit down with it).
      const running = webProcessesOf(pid)
      assert.ok(running.length > 0)
      for (const p of running) process.kill(p, 'SIGKILL')
      if (end === 3) break
      await poll(() => webProcessesOf(pid).some((p) => !running.includes(p)), { what: `a new web process after end ${end}` })
      const session = await attach(app)
      sessions.push(session)
      await poll(() => shows(session.driver, '#app'), { what: `the page loaded again after end ${end}` })
    }
    const dialog = await poll(async () => (await windowsOf(pid)).find((id) => id !== main) ?? null, { what: 'the dialog' })
    assert.equal(webProcessesOf(pid).length, 0, 'no fourth web process')
    const log = join(app.dataDir, 'logs', 'error.log')
    const ends = readFileSync(log, 'utf8').trim().split('\n').map((l) => JSON.parse(l))
    assert.equal(ends.filter((e) => e.kind === 'web-process.terminated').length, 3)
    // Answered, the dialog closes the window and the program ends.
    await sendKeys(dialog, 'Return', home.env)
    assert.equal(await app.proc.waitExit(), 0)
  })
})
