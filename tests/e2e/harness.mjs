// Shared helpers of the end-to-end tests: every test drives the real
// executable (path in MORAVEL_BIN, set by run.sh) under the Xvfb display that
// run.sh opened, with a fresh HOME and XDG folders of its own.
import { spawn, execFile, execFileSync } from 'node:child_process'
import { mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync, existsSync } from 'node:fs'
import { createServer } from 'node:net'
import { tmpdir } from 'node:os'
import { dirname, join, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { promisify } from 'node:util'
import { Builder, By, Key, until } from 'selenium-webdriver'

const here = dirname(fileURLToPath(import.meta.url))
export const repoRoot = resolve(here, '..', '..')
export const artifactsDir = join(repoRoot, 'test-artifacts')
const wrapperPath = join(here, 'launch-wrapper.sh')
const run = promisify(execFile)

export const APP_TITLE = 'Moravel图册管理'
export const APP_URL = 'moravel://localhost/index.html'

// Generous bounds: they only stop a broken run from hanging, they assert nothing.
const STARTUP_TIMEOUT_MS = 30_000
const SCRIPT_TIMEOUT_MS = 20_000

export function moravelPath() {
  const bin = process.env.MORAVEL_BIN
  if (!bin) throw new Error('MORAVEL_BIN is not set; run the tests through tests/e2e/run.sh')
  return resolve(bin)
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

/** Polls `probe` until it returns a truthy value or `timeoutMs` passes. */
export async function poll(probe, { timeoutMs = STARTUP_TIMEOUT_MS, intervalMs = 100, what = 'condition' } = {}) {
  const end = Date.now() + timeoutMs
  for (;;) {
    const value = await probe()
    if (value) return value
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`)
    await sleep(intervalMs)
  }
}

/** A temporary HOME with its own XDG folders, and the environment that points at it. */
export function freshHome() {
  const home = mkdtempSync(join(tmpdir(), 'moravel-e2e-'))
  const xdg = {
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_DATA_HOME: join(home, '.local', 'share'),
    XDG_CACHE_HOME: join(home, '.cache'),
    XDG_STATE_HOME: join(home, '.local', 'state'),
    XDG_RUNTIME_DIR: join(home, 'runtime'),
    // WebKit writes a temporary file for each Blob it stores; they go with the home.
    TMPDIR: join(home, 'tmp'),
  }
  for (const dir of Object.values(xdg)) mkdirSync(dir, { recursive: true, mode: 0o700 })
  const env = {
    ...process.env,
    HOME: home,
    ...xdg,
    GSETTINGS_BACKEND: 'memory',
    NO_AT_BRIDGE: '1',
    // WebKit's helper processes can outlive the program for a moment and keep
    // writing this cache while the home is being removed.
    MESA_SHADER_CACHE_DISABLE: 'true',
  }
  // A driver left over from the caller's shell must not leak into a plain launch.
  delete env.WEBKIT_INSPECTOR_SERVER
  return {
    home,
    env,
    dataDir: join(xdg.XDG_DATA_HOME, 'com.moravel.photo'),
    configDir: join(xdg.XDG_CONFIG_HOME, 'com.moravel.photo'),
    // A temporary folder left behind is harmless; a failed removal (a helper
    // process still writing in it) must not fail the test or skip what
    // follows it, such as stopping the window manager.
    cleanup: () => {
      try {
        rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 })
      } catch (e) {
        process.stderr.write(`could not remove ${home}: ${e.message}\n`)
      }
    },
  }
}

export function freePort() {
  return new Promise((resolvePort, reject) => {
    const srv = createServer()
    srv.unref()
    srv.on('error', reject)
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address()
      srv.close(() => resolvePort(port))
    })
  })
}

function isAlive(pid) {
  try {
    process.kill(pid, 0)
    return true
  } catch {
    return false
  }
}

/** Ends a process we started (and, for a stopped one, wakes it so it can die). */
function killPid(pid, signal = 'SIGKILL') {
  try {
    process.kill(pid, signal)
  } catch {
    /* already gone */
  }
}

/**
 * Watches a program started by the launch wrapper, which writes the
 * program's pid and, when it ends, its exit code into `statusDir`.
 */
function wrappedProcess(statusDir) {
  const pidFile = join(statusDir, 'pid')
  const codeFile = join(statusDir, 'exit-code')
  const readPid = () => (existsSync(pidFile) ? Number(readFileSync(pidFile, 'utf8').trim()) || null : null)
  return {
    pid: readPid,
    /** The program's exit code once it has ended, else null. */
    exitCode() {
      if (!existsSync(codeFile)) return null
      const text = readFileSync(codeFile, 'utf8').trim()
      return text === '' ? null : Number(text)
    },
    /** Resolves with the exit code; rejects after `timeoutMs`. */
    waitExit(timeoutMs = STARTUP_TIMEOUT_MS) {
      return poll(() => (this.exitCode() === null ? null : { code: this.exitCode() }), {
        timeoutMs,
        intervalMs: 50,
        what: 'the program to end',
      }).then((r) => r.code)
    },
    isRunning() {
      const pid = readPid()
      return pid !== null && this.exitCode() === null && isAlive(pid)
    },
    kill() {
      const pid = readPid()
      if (pid !== null && this.exitCode() === null) killPid(pid)
    },
  }
}

async function waitForDriver(port, proc) {
  await poll(
    async () => {
      if (proc.exitCode !== null) throw new Error(`WebKitWebDriver ended with code ${proc.exitCode}`)
      try {
        const res = await fetch(`http://127.0.0.1:${port}/status`)
        return res.ok
      } catch {
        return false
      }
    },
    { what: 'WebKitWebDriver to listen' },
  )
}

/**
 * Starts WebKitWebDriver and a session that launches the program.
 * Returns { driver, home, env, proc, quit } where `proc` reports the
 * program's pid and exit code (see wrappedProcess).
 * `args` are passed to the program; `runAs` is what starts it, the program's
 * path last (for instance a command that drops root first).
 */
export async function launch({ args = [], home = freshHome(), waitForApp = true, runAs = [] } = {}) {
  const port = await freePort()
  const statusDir = mkdtempSync(join(home.home, 'proc-'))
  const driverProc = spawn('WebKitWebDriver', [`--port=${port}`], {
    env: home.env,
    stdio: ['ignore', 'inherit', 'inherit'],
  })
  let driver = null
  const proc = wrappedProcess(statusDir)
  const quit = async () => {
    if (driver) {
      try {
        await driver.quit()
      } catch {
        /* the program may already have ended */
      }
      driver = null
    }
    proc.kill()
    if (driverProc.exitCode === null) driverProc.kill('SIGTERM')
    // Let the program's own processes go before their folders do.
    await poll(() => !proc.isRunning(), { timeoutMs: 5000, what: 'the program to end' }).catch(() => {})
    home.cleanup()
  }
  try {
    await waitForDriver(port, driverProc)
    driver = await new Builder()
      .usingServer(`http://127.0.0.1:${port}`)
      .withCapabilities({
        browserName: 'moravel',
        'webkitgtk:browserOptions': {
          binary: wrapperPath,
          args: [statusDir, ...runAs, moravelPath(), ...args],
        },
      })
      .build()
    await driver.manage().setTimeouts({ script: SCRIPT_TIMEOUT_MS })
    if (waitForApp) await waitFor(driver, '#app')
  } catch (e) {
    await quit()
    throw e
  }
  return { driver, home: home.home, env: home.env, dataDir: home.dataDir, configDir: home.configDir, proc, quit }
}

/** Waits until an element matching `css` exists and returns it. */
export async function waitFor(driver, css, timeoutMs = STARTUP_TIMEOUT_MS) {
  return driver.wait(until.elementLocated(By.css(css)), timeoutMs, `no element ${css}`)
}

/** True once nothing matches `css` (asked in the page: a layer being removed cannot go stale under us). */
const gone = (driver, css) => driver.executeScript('return document.querySelector(arguments[0]) === null', css)

/**
 * Closes the welcome guide of a first start with Escape, as a user may, and
 * waits until it is gone.
 */
export async function passWelcomeGuide(driver, timeoutMs = STARTUP_TIMEOUT_MS) {
  await waitFor(driver, '.welcome-guide', timeoutMs)
  await driver.actions().sendKeys(Key.ESCAPE).perform()
  await driver.wait(() => gone(driver, '.welcome-guide'), timeoutMs, 'the welcome guide to close')
}

/** Waits for the onboarding tour that follows a first log-in, skips it and waits until it is gone. */
export async function skipOnboardingTour(driver, timeoutMs = STARTUP_TIMEOUT_MS) {
  await waitFor(driver, '.onboarding-tour .tour-bubble.is-ready .tour-skip', timeoutMs)
  // The bubble may still be gliding to its place: a click at the position
  // read a moment earlier can miss it, so the button is clicked in the page
  // until the tour is gone.
  await poll(
    async () => {
      if (await gone(driver, '.onboarding-tour')) return true
      await driver.executeScript('document.querySelector(".onboarding-tour .tour-skip")?.click()')
      return false
    },
    { timeoutMs, intervalMs: 500, what: 'the tour to close' },
  )
}

/**
 * Calls a host command through the page's bridge object. Resolves with the
 * command's JSON value; rejects with an Error carrying the host's message.
 */
export async function invokeHost(driver, cmd, args = {}) {
  const result = await driver.executeAsyncScript(
    `const [cmd, args, done] = arguments;
     try {
       window.__MORAVEL_HOST__.invoke(cmd, args).then(
         (value) => done({ ok: true, value: value === undefined ? null : value }),
         (e) => done({ ok: false, error: e && e.message !== undefined ? String(e.message) : String(e) }))
     } catch (e) {
       done({ ok: false, error: 'threw: ' + String(e && e.message) })
     }`,
    cmd,
    args,
  )
  if (!result.ok) throw new Error(result.error)
  return result.value
}

/** Waits two animation frames, so the page has painted, then saves a PNG to test-artifacts/. */
export async function screenshot(driver, name) {
  await driver.executeAsyncScript(
    'const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)))',
  )
  const data = await driver.takeScreenshot()
  mkdirSync(artifactsDir, { recursive: true })
  const file = join(artifactsDir, `${name}.png`)
  writeFileSync(file, Buffer.from(data, 'base64'))
  return file
}

/**
 * Starts openbox on the current display for tests where a window manager
 * matters (maximise, minimise, Alt+F4). Returns a function that stops it.
 */
export async function startWindowManager(env = process.env) {
  const wm = spawn('openbox', ['--sm-disable'], { env, stdio: 'ignore' })
  // Only a running window manager answers the current-desktop query.
  await poll(
    async () => {
      if (wm.exitCode !== null) throw new Error(`openbox ended with code ${wm.exitCode}`)
      try {
        await xdotool(['get_desktop'], env)
        return true
      } catch {
        return false
      }
    },
    { what: 'openbox to start' },
  )
  return async () => {
    if (wm.exitCode !== null) return
    const ended = new Promise((r) => wm.once('exit', r))
    wm.kill('SIGTERM')
    await ended
  }
}

/**
 * Starts the program as a plain child process (no driver) with the test's
 * environment. Returns { child, pid, exited, home, kill } where `exited`
 * resolves to { code, signal, ms } (ms since the start).
 */
export function launchPlain({ args = [], home = freshHome() } = {}) {
  const started = Date.now()
  const child = spawn(moravelPath(), args, { env: home.env, stdio: ['ignore', 'inherit', 'inherit'] })
  const exited = new Promise((r) => {
    child.once('exit', (code, signal) => r({ code, signal, ms: Date.now() - started }))
  })
  return {
    child,
    pid: child.pid,
    exited,
    home,
    env: home.env,
    async kill() {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGKILL')
        await exited
      }
      home.cleanup()
    },
  }
}

/** Runs xdotool with the given arguments; resolves with its trimmed output. */
export async function xdotool(args, env = process.env) {
  const { stdout } = await run('xdotool', args, { env })
  return stdout.trim()
}

/** Finds the visible top-level window of a process; resolves with its X window id. */
export async function findWindow(pid, env = process.env) {
  return poll(
    async () => {
      try {
        const ids = (await xdotool(['search', '--onlyvisible', '--pid', String(pid)], env)).split('\n').filter(Boolean)
        return ids[0] ?? null
      } catch {
        return null // xdotool exits 1 while nothing matches
      }
    },
    { what: `a window of process ${pid}` },
  )
}

/** Gives a window the focus and types a key combination into it (needs a window manager). */
export async function sendKeys(windowId, keys, env = process.env) {
  await xdotool(['windowactivate', '--sync', windowId], env)
  await xdotool(['key', '--clearmodifiers', keys], env)
}

/**
 * Makes the page's answers to close requests wait: from now on the page's
 * "ack_close_request" and "quit_app" calls are held back (their promises stay
 * pending) until releaseHeld() lets them through, and every
 * "app-exit-requested" payload is recorded. This lets a test look at the
 * handshake between request and answer, or leave a request unanswered.
 */
export async function holdCloseAnswers(driver) {
  await driver.executeScript(`
    const channel = window.webkit.messageHandlers.moravel
    const send = channel.postMessage.bind(channel)
    const state = { events: [], held: [] }
    window.__e2eClose = state
    window.__MORAVEL_HOST__.listen('app-exit-requested', (payload) => state.events.push(payload))
    channel.postMessage = (text) => {
      let call = {}
      try { call = JSON.parse(text) } catch {}
      if (call.cmd !== 'ack_close_request' && call.cmd !== 'quit_app') return send(text)
      return new Promise((resolve, reject) => {
        state.held.push({ cmd: call.cmd, args: call.args, release: () => send(text).then(resolve, reject) })
      })
    }
  `)
}

/** What holdCloseAnswers() has seen: { events: payloads, held: [{cmd, args}] }. */
export async function closeState(driver) {
  return driver.executeScript(`
    const s = window.__e2eClose
    return { events: s.events.slice(), held: s.held.map((h) => ({ cmd: h.cmd, args: h.args })) }
  `)
}

/**
 * Lets the held calls named `cmd` through, oldest first. They go out just
 * after this call returns, since a quit may end the program before the
 * driver would get its answer.
 */
export async function releaseHeld(driver, cmd) {
  await driver.executeScript(
    `const s = window.__e2eClose
     const mine = s.held.filter((h) => h.cmd === arguments[0])
     s.held = s.held.filter((h) => h.cmd !== arguments[0])
     setTimeout(() => { for (const h of mine) h.release() }, 50)`,
    cmd,
  )
}

/**
 * Mounts a tmpfs with `options` (for example "size=1m" or "ro,size=1g") at
 * the folder; where mounting is not allowed the test is skipped with the
 * reason and the answer is false.
 */
export function mountTmpfs(t, dir, options) {
  try {
    execFileSync('mount', ['-t', 'tmpfs', '-o', options, 'tmpfs', dir], { stdio: 'pipe' })
    return true
  } catch (e) {
    t.skip(`mounting a tmpfs is not allowed here (${String(e.stderr || e.message).trim()})`)
    return false
  }
}
