// One program per data folder: a second start on the same profile shows the
// running window and ends with 0, with or without a session bus; a program on
// another data folder runs beside it.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdtempSync } from 'node:fs'
import { join } from 'node:path'
import { findWindow, freshHome, invokeHost, launch, launchPlain, poll, sleep, startWindowManager, xdotool } from './harness.mjs'

/** How a second start ended; a start that keeps running is ended after a generous bound. */
async function ending(second) {
  const bound = sleep(30_000).then(() => ({ code: 'still running', signal: null }))
  const end = await Promise.race([second.exited, bound])
  if (end.code === 'still running') await second.kill()
  return end
}

describe('one program per data folder', () => {
  let stopWm
  let first
  const home = freshHome()
  before(async () => {
    stopWm = await startWindowManager(home.env)
    first = await launch({ home: { ...home, cleanup: () => {} } })
  })
  after(async () => {
    await first?.quit()
    await stopWm?.()
    home.cleanup()
  })

  const windowsOf = async (pid) =>
    (await xdotool(['search', '--onlyvisible', '--pid', String(pid)], home.env).catch(() => '')).split('\n').filter(Boolean)
  const isMinimized = () => invokeHost(first.driver, 'plugin:window|is_minimized')

  test('a second start shows the first window and ends with 0', async () => {
    const pid = first.proc.pid()
    await findWindow(pid, home.env)
    await invokeHost(first.driver, 'plugin:window|minimize')
    await poll(isMinimized, { what: 'the first window to be minimised' })

    const second = launchPlain({ home: { ...home, cleanup: () => {} } })
    const { code, signal } = await ending(second)
    assert.equal(signal, null)
    assert.equal(code, 0)
    await poll(async () => !(await isMinimized()), { what: 'the first window to be shown again' })
    assert.ok(first.proc.isRunning())
    assert.equal((await windowsOf(pid)).length, 1)
  })

  test('without a session bus the lock file still turns a second start away', async () => {
    const env = { ...home.env, XDG_RUNTIME_DIR: mkdtempSync(join(home.home, 'no-bus-')) }
    delete env.DBUS_SESSION_BUS_ADDRESS
    const second = launchPlain({ home: { ...home, env, cleanup: () => {} } })
    const { code } = await ending(second)
    assert.equal(code, 0)
    assert.ok(first.proc.isRunning())
  })

  test('a program on another data folder runs beside the first', async () => {
    const other = launchPlain()
    try {
      await findWindow(other.pid, other.env)
      assert.equal(other.child.exitCode, null)
      assert.ok(first.proc.isRunning())
    } finally {
      await other.kill()
    }
  })
})
