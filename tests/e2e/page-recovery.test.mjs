// The page's web process ends under the program (killed, as a crash would):
// the end is written to the error log, the page is loaded again and comes back
// to the home view with the library and the log-in, and tells the user so.
// The automation session ends with the web process, so the test attaches a
// new one to the running program.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import { existsSync, mkdirSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import { Builder } from 'selenium-webdriver'
import { freePort, launch, poll, screenshot } from './harness.mjs'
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
