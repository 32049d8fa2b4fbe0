// Closing the window: the host refuses the close, asks the page, and ends
// only when the page quits or the watchdog gives up on it.
import { afterEach, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import {
  closeState,
  findWindow,
  freshHome,
  holdCloseAnswers,
  invokeHost,
  launch,
  launchPlain,
  poll,
  releaseHeld,
  sendKeys,
  sleep,
  startWindowManager,
} from './harness.mjs'

// Ways a user or the page asks the window to close.
const closePaths = [
  ['Alt+F4 through the window manager', async (app) => sendKeys(await findWindow(app.proc.pid(), app.env), 'alt+F4', app.env)],
  ['the window service of the page', async (app) => invokeHost(app.driver, 'plugin:window|close')],
]

describe('closing the window', () => {
  const cleanups = []
  afterEach(async () => {
    while (cleanups.length) await cleanups.pop()()
  })

  async function start() {
    const home = freshHome()
    const stopWm = await startWindowManager(home.env)
    cleanups.push(stopWm)
    const app = await launch({ home })
    cleanups.push(app.quit)
    await holdCloseAnswers(app.driver)
    return app
  }

  for (const [name, requestClose] of closePaths) {
    test(`${name}: the page is asked with request 1 and the program ends with code 0 once it quits`, async () => {
      const app = await start()
      await requestClose(app)
      const held = (cmd) => async () => {
        const s = await closeState(app.driver)
        return s.held.some((h) => h.cmd === cmd) ? s : null
      }
      const seen = await poll(held('ack_close_request'), { what: 'the page to acknowledge' })
      assert.deepEqual(seen.events, [1])
      assert.deepEqual(seen.held.find((h) => h.cmd === 'ack_close_request').args, { seq: 1 })
      assert.ok(app.proc.isRunning(), 'the close was not refused')

      await releaseHeld(app.driver, 'ack_close_request')
      await poll(held('quit_app'), { what: 'the page to quit' })
      // Acknowledged but not yet quit: the watchdog (5 s) must leave the program alone.
      await sleep(7000)
      assert.ok(app.proc.isRunning(), 'the watchdog ended an acknowledged request')

      await releaseHeld(app.driver, 'quit_app')
      assert.equal(await app.proc.waitExit(), 0)
    })
  }

  test('an unanswered close request is ended by the watchdog after about 5 s with code 0', async () => {
    const app = await start()
    const asked = Date.now()
    await closePaths[0][1](app)
    const seen = await poll(async () => {
      const s = await closeState(app.driver)
      return s.events.length > 0 ? s : null
    }, { what: 'app-exit-requested' })
    assert.deepEqual(seen.events, [1])
    const code = await app.proc.waitExit(20_000)
    const ms = Date.now() - asked
    assert.equal(code, 0)
    assert.ok(ms >= 4000 && ms <= 9000, `ended after ${ms} ms`)
  })

  test('without a driver, Alt+F4 ends the program with code 0', async () => {
    const home = freshHome()
    cleanups.push(await startWindowManager(home.env))
    const app = launchPlain({ home })
    cleanups.push(app.kill)
    await sendKeys(await findWindow(app.pid, home.env), 'alt+F4', home.env)
    const { code, signal } = await app.exited
    assert.deepEqual({ code, signal }, { code: 0, signal: null })
  })
})
