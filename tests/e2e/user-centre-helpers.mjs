// Driving the user centre in the real program: the account menu, the settings
// dialog, its jobs and their prompt, and the toasts they end with.
import { execFileSync } from 'node:child_process'
import { mkdirSync } from 'node:fs'
import { join } from 'node:path'
import { By, until } from 'selenium-webdriver'
import { poll, waitFor } from './harness.mjs'
import { answerFileDialog, answerFolderDialog, chooseImportEntry } from './import-helpers.mjs'

const UI_TIMEOUT_MS = 30_000

/** Makes `count` small distinct JPEG photos in `dir`. */
export function makePhotos(dir, count) {
  mkdirSync(dir, { recursive: true })
  for (let i = 0; i < count; i++) {
    const colour = `rgb(${(i * 37) % 256},${(i * 91) % 256},${(i * 53) % 256})`
    execFileSync('convert', ['-size', `${40 + i}x30`, `xc:${colour}`, join(dir, `p${String(i).padStart(3, '0')}.jpg`)])
  }
}

/** Imports a whole folder from the home menu and closes the dialogs that follow. */
export async function importFolder(app, folder) {
  const { driver, env, proc } = app
  await chooseImportEntry(driver, '选择整个文件夹')
  await answerFolderDialog(proc.pid(), folder, env)
  await waitFor(driver, '.imp-classify', 120_000)
  // No album to put them in: the classify dialog is skipped.
  await driver.findElement(By.css('.imp-classify .btn.imp-btn:not(.btn-primary)')).click()
  await driver.wait(async () => (await driver.findElements(By.css('.imp-classify'))).length === 0, UI_TIMEOUT_MS)
  for (const result of await driver.findElements(By.css('.imp-result .btn-primary'))) await result.click()
}

export async function openSettings(driver) {
  const open = await driver.findElements(By.css('.uc-settings'))
  if (open.length) return open[0]
  await openAccountMenu(driver)
  await (await waitFor(driver, '.uc-menu [data-action="settings"]')).click()
  return waitFor(driver, '.uc-settings')
}

/** Presses a job's button in the open settings dialog. */
export async function pressJob(driver, job) {
  const button = await waitFor(driver, `.uc-settings [data-job="${job}"] button`)
  await driver.wait(until.elementIsEnabled(button), UI_TIMEOUT_MS)
  // Clicked in the page: a toast may lie over the dialog's buttons for a moment.
  await driver.executeScript('arguments[0].click()', button)
}

/** Waits for the user centre's prompt and answers it; resolves with its title, message and warning. */
export async function answerPrompt(driver, yes) {
  const card = await waitFor(driver, '.uc-prompt', 120_000)
  const text = {
    title: await card.findElement(By.css('.modal-title')).getText(),
    message: await driver.executeScript('return document.querySelector(".uc-prompt-message")?.textContent ?? ""'),
    warning: await driver.executeScript('return document.querySelector(".uc-prompt-warning")?.textContent ?? ""'),
  }
  await card.findElement(By.css(yes ? '.uc-prompt-confirm' : '.uc-prompt-cancel')).click()
  // The answer may open the next prompt at once (a failed job): this one is gone either way.
  await driver.wait(until.stalenessOf(card), UI_TIMEOUT_MS)
  return text
}

/** Waits until the window's toast shows a text matching `pattern`; resolves with the text. */
export function toastText(driver, pattern, timeoutMs = 120_000) {
  return poll(
    async () => {
      const t = await driver.executeScript('return document.querySelector(".global-toast-text")?.textContent ?? ""')
      return pattern.test(t) ? t : null
    },
    { timeoutMs, what: `a toast matching ${pattern}` },
  )
}

/** Starts a move from the settings dialog to `folder` (typed into the folder dialog). */
export async function startMove(app, folder) {
  await openSettings(app.driver)
  await pressJob(app.driver, 'move')
  await answerFolderDialog(app.proc.pid(), folder, app.env)
}

/** The library folder the page has active. */
export function activeLibrary(driver) {
  return driver.executeScript(`return JSON.parse(localStorage.getItem('moravel.dataRoot.v2') || '{}').path || ''`)
}

/** Makes a plain picture file of the size and colour (its type by its extension). */
export function makePicture(file, width, height, colour) {
  execFileSync('convert', ['-size', `${width}x${height}`, `xc:${colour}`, file])
  return file
}

/**
 * Gives the account a new avatar as a user does: opens the account menu,
 * clicks the avatar and picks `file` in the native dialog. Answers the avatar's
 * new data URL.
 */
export async function setAvatar(app, file) {
  const { driver, env, proc } = app
  const before = await driver.executeScript('return document.querySelector(".uc-trigger img.uc-avatar")?.getAttribute("src") ?? ""')
  await clickAvatar(driver)
  await answerFileDialog(proc.pid(), file, env)
  return poll(
    () =>
      driver.executeScript(
        'const s = document.querySelector(".uc-trigger img.uc-avatar")?.getAttribute("src") ?? ""; return s !== arguments[0] ? s : null',
        before,
      ),
    { what: 'the new avatar on the account button', timeoutMs: UI_TIMEOUT_MS },
  )
}

/** Opens the account menu unless it is open (the account button toggles it). */
export async function openAccountMenu(driver) {
  if (!(await driver.findElements(By.css('.uc-menu'))).length) await (await waitFor(driver, '.uc-trigger')).click()
  return waitFor(driver, '.uc-menu')
}

/** Opens the account menu and clicks its avatar with the pointer. */
export async function clickAvatar(driver) {
  await openAccountMenu(driver)
  const avatar = await waitFor(driver, '.uc-menu .uc-avatar-button')
  await driver.wait(until.elementIsEnabled(avatar), UI_TIMEOUT_MS)
  await driver.actions({ async: true }).move({ origin: avatar }).click().perform()
}
