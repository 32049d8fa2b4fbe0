// A catalogue that cannot open at the start: on a full disk the window says so
// in Chinese, names the data folder and what is free, and a retry after room
// was made goes on; for another cause it says the catalogue cannot open and the
// database's own text lands in the error log, never on the screen.
import { describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { By } from 'selenium-webdriver'
import { freshHome, launch, mountTmpfs, poll, screenshot, waitFor } from './harness.mjs'

/** The start's alert panel as text, once it shows. */
const alertText = (driver) =>
  poll(() => driver.executeScript("const e = document.querySelector('[role=alert]'); return e ? e.innerText : null"), {
    what: 'the start to stop with its alert',
    timeoutMs: 60_000,
  })

describe('a catalogue that cannot open at the start', () => {
  test('a full disk: the folder, what is free and what to free; a retry after making room goes on', async (t) => {
    const home = freshHome()
    const share = home.env.XDG_DATA_HOME
    if (!mountTmpfs(t, share, 'size=2m')) return home.cleanup()
    let app
    try {
      try {
        writeFileSync(join(share, 'filler'), Buffer.alloc(4 * 1024 * 1024))
      } catch (e) {
        assert.equal(e.code, 'ENOSPC')
      }
      app = await launch({ home: { ...home, cleanup: () => {} } })
      const { driver } = app
      const text = await alertText(driver)
      await screenshot(driver, 'start-db-full-disk')
      assert.match(text, /^磁盘空间已满，照片清单打不开$/m)
      assert.ok(text.includes(`存放本机照片清单的磁盘只剩 0 B 可用（共 2.0 MB）。照片清单保存在程序的数据文件夹 ${home.dataDir} 里`), text)
      assert.match(text, /腾出至少 500 MB 后点「重试」/)
      assert.doesNotMatch(text, /Unable|Error|本地数据库升级失败/)

      rmSync(join(share, 'filler'))
      await driver.findElement(By.css('.dr-gate-retry')).click()
      await waitFor(driver, '#dr-path', 60_000)
    } finally {
      await app?.quit()
      execFileSync('umount', ['-l', share])
      home.cleanup()
    }
  })

  test('another cause: the catalogue cannot open, and the database\'s text is in the error log', async () => {
    const home = freshHome()
    // Where the database's folder belongs lies a file.
    mkdirSync(join(home.dataDir, 'EBWebView'), { recursive: true })
    writeFileSync(join(home.dataDir, 'EBWebView', 'databases'), 'not a folder')
    const app = await launch({ home })
    try {
      const { driver } = app
      const text = await alertText(driver)
      assert.match(text, /^照片清单打不开$/m)
      assert.ok(text.includes(`本机照片清单（在程序的数据文件夹 ${home.dataDir} 里）打不开。这块磁盘还有 `), text)
      assert.doesNotMatch(text, /Unable|Error/)
      const log = join(home.dataDir, 'logs', 'error.log')
      const line = await poll(() => existsSync(log) && readFileSync(log, 'utf8').split('\n').find((l) => l.includes('[DataRootGate] 本地数据库')), {
        what: 'the failure in the error log',
      })
      const entry = JSON.parse(line)
      assert.equal(entry.kind, 'failure')
      assert.match(entry.message, /^本地数据库升级失败：Unable to open database/)
    } finally {
      await app.quit()
    }
  })
})
