// Small steps the workshop's end-to-end tests share: scripts run in the page
// and a click on the element whose text starts with a label.
import { By } from 'selenium-webdriver'
import { poll } from './harness.mjs'

const UI_TIMEOUT_MS = 30_000

/** Runs a script in the page and returns its value. */
export const js = (driver, fn, ...args) => driver.executeScript(`return (${fn}).apply(null, arguments)`, ...args)

/** Runs an async script in the page and returns what it resolves to ({ error } when it fails). */
export const asyncJs = (driver, fn, ...args) =>
  driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1]; Promise.resolve((${fn}).apply(null, Array.from(arguments).slice(0, -1))).then(done, (e) => done({ error: String(e && e.message || e) }))`,
    ...args,
  )

/** Clicks the first element matching `css` whose text starts with `text`, once there is one. */
export function clickText(driver, css, text) {
  return poll(
    async () => {
      for (const el of await driver.findElements(By.css(css))) {
        if ((await el.getText()).trim().startsWith(text)) {
          await el.click()
          return true
        }
      }
      return false
    },
    { what: `${css} "${text}"`, timeoutMs: UI_TIMEOUT_MS },
  )
}
