// Driving the import of a folder through the real program: library set-up,
// registration, the import menu and the native folder dialog (typed into with
// xdotool). Shared by the import end-to-end test and the import benchmark.
import { execFileSync } from 'node:child_process'
import { createHash } from 'node:crypto'
import { readdirSync, readFileSync, statSync } from 'node:fs'
import { join } from 'node:path'
import { By, until } from 'selenium-webdriver'
import { findWindow, passWelcomeGuide, poll, skipOnboardingTour, sleep, waitFor, xdotool } from './harness.mjs'

const UI_TIMEOUT_MS = 30_000

/** Binds a library folder on the set-up screen. */
export async function bindLibrary(driver, libraryDir) {
  const input = await waitFor(driver, '#dr-path')
  await input.clear()
  await input.sendKeys(libraryDir)
  const confirm = await driver.findElement(By.css('.dr-btn.primary'))
  await driver.wait(until.elementIsEnabled(confirm), UI_TIMEOUT_MS)
  await confirm.click()
}

/** Fills in and sends the open registration form. */
export async function registerAccount(driver, name = 'tester', password = 'secret-123') {
  const user = await waitFor(driver, 'input[placeholder="请输入用户名"]')
  await user.sendKeys(name)
  await driver.findElement(By.css('input[placeholder="至少 6 位字符"]')).sendKeys(password)
  await driver.findElement(By.css('input[placeholder="请再次输入密码"]')).sendKeys(password)
  await driver.findElement(By.css('.auth-submit')).click()
  await driver.wait(async () => (await driver.findElements(By.css('.auth-dialog'))).length === 0, UI_TIMEOUT_MS)
}

/**
 * Binds a library folder on the set-up screen and registers an account, as a
 * first-time user does: past the welcome guide, and past the tour afterwards.
 */
export async function setUpLibraryAndAccount(driver, libraryDir) {
  await bindLibrary(driver, libraryDir)
  await passWelcomeGuide(driver)
  await registerAccount(driver)
  await skipOnboardingTour(driver)
}

/** Opens the home import menu and chooses one of its entries by label. */
export async function chooseImportEntry(driver, label) {
  const button = await waitFor(driver, '.header-import .gd-import-btn')
  await driver.wait(until.elementIsEnabled(button), UI_TIMEOUT_MS)
  await button.click()
  const items = await driver.findElements(By.css('.gd-import-menu .gd-menu-item'))
  for (const item of items) {
    if ((await item.getText()).startsWith(label)) return item.click()
  }
  throw new Error(`no import entry ${label}`)
}

/** Clicks the middle of a page element with the real pointer (xdotool), as a person does. */
export async function pointerClick(app, element) {
  const { driver, env, proc } = app
  const [x, y] = await driver.executeScript(
    'const r = arguments[0].getBoundingClientRect(); return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]',
    element,
  )
  const window = await findWindow(proc.pid(), env)
  await xdotool(['mousemove', '--window', window, String(x), String(y)], env)
  await xdotool(['click', '1'], env)
}

/** The program's native dialog: its visible window other than the main one. */
async function findDialog(pid, env) {
  return poll(
    async () => {
      try {
        const ids = (await xdotool(['search', '--onlyvisible', '--pid', String(pid)], env)).split('\n').filter(Boolean)
        for (const id of ids) {
          const name = await xdotool(['getwindowname', id], env).catch(() => '')
          if (name && !name.includes('Moravel')) return id
        }
        return ids.length > 1 ? ids[ids.length - 1] : null
      } catch {
        return null
      }
    },
    { what: 'the native dialog', timeoutMs: UI_TIMEOUT_MS },
  )
}

function dialogOpen(pid, dialog, env) {
  return xdotool(['search', '--onlyvisible', '--pid', String(pid)], env)
    .then((out) => out.split('\n').filter(Boolean).includes(dialog))
    .catch(() => false)
}

/**
 * Types a location into the open file dialog and confirms it with Return, then
 * runs `afterReturn`. A busy machine may drop keys typed before the dialog is
 * ready: the whole sequence is tried again while the dialog stays open.
 */
async function typeIntoDialog(pid, env, location, afterReturn = async () => {}) {
  const dialog = await findDialog(pid, env)
  const isOpen = () => dialogOpen(pid, dialog, env)
  for (let attempt = 0; attempt < 3 && (await isOpen()); attempt += 1) {
    await xdotool(['windowactivate', '--sync', dialog], env).catch(() => {})
    await sleep(300 + attempt * 500)
    // The dialog opens on "Recent", where a typed location is not taken: go home first.
    await xdotool(['key', '--clearmodifiers', 'alt+Home'], env)
    await sleep(400)
    await xdotool(['key', '--clearmodifiers', 'ctrl+l'], env)
    await sleep(200)
    await xdotool(['key', '--clearmodifiers', 'ctrl+a'], env)
    await xdotool(['type', '--delay', '5', location], env)
    await sleep(400)
    // Drop the completion the entry offers after the typed text, then confirm.
    await xdotool(['key', 'Delete'], env)
    await sleep(200)
    await xdotool(['key', 'Return'], env)
    await afterReturn()
    for (let waited = 0; waited < 3000 && (await isOpen()); waited += 100) await sleep(100)
  }
}

/** Chooses a folder in the open folder dialog by typing its path. */
export function answerFolderDialog(pid, folder, env) {
  return typeIntoDialog(pid, env, folder.replace(/\/+$/, ''))
}

/** Types a whole file path into the open file dialog (one file to open, or to save into) and confirms it. */
export function answerFileDialog(pid, file, env) {
  return typeIntoDialog(pid, env, file)
}
export { answerFileDialog as answerSaveDialog }

export { findDialog as findNativeDialog, dialogOpen as nativeDialogOpen }

/** Picks every file the open dialog shows in a folder (its filter applies): Ctrl+A, then Return. */
export function answerFilesDialog(pid, folder, env) {
  // Return opens the folder; the file list then takes Ctrl+A and Return.
  return typeIntoDialog(pid, env, `${folder.replace(/\/+$/, '')}/`, async () => {
    await sleep(800)
    await xdotool(['key', '--clearmodifiers', 'ctrl+a'], env)
    await sleep(300)
    await xdotool(['key', 'Return'], env)
  })
}

/** Every stored original under the library folder with the SHA-256 of its bytes. */
export function storedOriginals(libraryDir) {
  const root = join(libraryDir, 'Originals')
  const out = []
  for (const shard of readdirSync(root)) {
    const dir = join(root, shard)
    if (!statSync(dir).isDirectory()) continue
    for (const name of readdirSync(dir)) {
      const digest = createHash('sha256').update(readFileSync(join(dir, name))).digest('hex')
      out.push({ shard, name, digest })
    }
  }
  return out
}

/** Pids of the WebKit web processes below a process. */
export function webProcessesOf(pid) {
  const found = []
  const walk = (p) => {
    let children = ''
    try {
      children = execFileSync('pgrep', ['-P', String(p)], { encoding: 'utf8' })
    } catch {
      return
    }
    for (const child of children.split('\n').filter(Boolean)) {
      let comm = ''
      try {
        comm = readFileSync(`/proc/${child}/comm`, 'utf8').trim()
      } catch {
        continue
      }
      if (comm.startsWith('WebKitWebProces')) found.push(Number(child))
      walk(child)
    }
  }
  walk(pid)
  return found
}

/** Peak resident memory (VmHWM) of a process in bytes, or 0. */
export function peakMemory(pid) {
  try {
    const m = /VmHWM:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))
    return m ? Number(m[1]) * 1024 : 0
  } catch {
    return 0
  }
}
