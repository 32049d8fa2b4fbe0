// Round after round of the import the way a user does it: 导入照片 → 选择照片文件
// (six files, five of them new) → in the classify dialog "+ 新建相册" → a name →
// Enter → 确认归类. The program must stay up and every album must be stored.
//
// Each round leaves the file dialog open for a while first, as a person
// browsing does: longer than WebKit keeps the JavaScriptCore context of a
// quiet message channel, so the dialog's answer is given after that context
// has been dropped (the host crashed there once in a while).
//
// The normal tier runs a few rounds. By hand, under load and for many rounds:
//   MORAVEL_STRESS_ROUNDS=50 tests/e2e/run.sh build/moravel tests/e2e/classify-new-album.test.mjs
// or bench/classify-stress.sh, which adds the load and keeps core dumps.
// MORAVEL_STRESS_HOLD_MS sets how long the dialog stays open (default 11000).
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { By, Key } from 'selenium-webdriver'
import { launch, poll, sleep, startWindowManager, waitFor, xdotool } from './harness.mjs'
import { answerFilesDialog, chooseImportEntry, setUpLibraryAndAccount } from './import-helpers.mjs'

const ROUNDS = Math.max(1, Number(process.env.MORAVEL_STRESS_ROUNDS) || 3)
// WebKit lets the context go after 10 s without messages.
const HOLD_MS = Number(process.env.MORAVEL_STRESS_HOLD_MS ?? 11_000)

/** Resolves once the program shows a second window (its file dialog). */
function dialogShown(pid, env) {
  return poll(
    async () => {
      const out = await xdotool(['search', '--onlyvisible', '--pid', String(pid)], env).catch(() => '')
      return out.split('\n').filter(Boolean).length > 1
    },
    { what: 'the file dialog' },
  )
}

/** A small image whose bytes differ from every other one made here (size and colour). */
function makeImage(file, round, index) {
  const colour = `rgb(${(round * 53 + index * 17) % 256},${(round * 29 + index * 71) % 256},${(index * 41) % 256})`
  execFileSync('convert', ['-size', `${40 + index}x${30 + (round % 200)}`, `xc:${colour}`, file])
}

describe('a new album made from the classify dialog, round after round', () => {
  let app
  let stopWm
  let work
  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'moravel-classify-'))
    stopWm = await startWindowManager()
    app = await launch()
  })
  after(async () => {
    await app?.quit()
    await stopWm?.()
    if (work) rmSync(work, { recursive: true, force: true })
  })

  test(`${ROUNDS} rounds of import, new album, Enter, classify`, async () => {
    const { driver, env, proc } = app
    await setUpLibraryAndAccount(driver, join(work, 'library'))
    // One file comes in every round: new the first time, already in the library after.
    const shared = join(work, 'shared.png')
    makeImage(shared, 0, 99)

    const alive = (round, step) => {
      if (!proc.isRunning()) assert.fail(`the program ended (exit code ${proc.exitCode()}) in round ${round} ${step}`)
    }
    for (let round = 1; round <= ROUNDS; round += 1) {
      const started = Date.now()
      const batch = join(work, `batch-${round}`)
      mkdirSync(batch)
      for (let i = 0; i < 5; i += 1) makeImage(join(batch, `p${i}.${i % 2 ? 'jpg' : 'png'}`), round, i)
      execFileSync('cp', [shared, join(batch, 'shared.png')])

      await chooseImportEntry(driver, '选择照片文件')
      await dialogShown(proc.pid(), env)
      await sleep(HOLD_MS)
      await answerFilesDialog(proc.pid(), batch, env)
      await waitFor(driver, '.imp-classify', 60_000)
      alive(round, 'at the classify dialog')

      await driver.findElement(By.css('.imp-classify .imp-btn.is-link')).click()
      const name = `第${round}轮`
      const input = await waitFor(driver, 'form[aria-label="新建相册"] input[type="text"]')
      await input.sendKeys(name, Key.ENTER)
      await poll(
        async () => {
          alive(round, 'after Enter in the new-album dialog')
          const ticked = await driver.findElements(By.css('.imp-classify .album-check-item.is-active'))
          return ticked.length === 1 && (await ticked[0].getText()) === name
        },
        { what: `album ${name} ticked in the classify dialog` },
      )

      await driver.findElement(By.css('.imp-classify .btn-primary')).click()
      const result = await waitFor(driver, '.imp-result')
      assert.match(await result.getText(), new RegExp(`已加入相册「${name}」`))
      await result.findElement(By.css('.btn-primary')).click()
      await poll(async () => (await driver.findElements(By.css('.imp-result'))).length === 0, { what: 'the result dialog to close' })
      alive(round, 'after the result dialog')
      if (process.env.MORAVEL_STRESS_ROUNDS) console.log(`round ${round}: ${Date.now() - started} ms`)
    }

    const names = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1]
      const open = indexedDB.open('MoraVelDB2')
      open.onerror = () => done({ error: String(open.error) })
      open.onsuccess = () => {
        const req = open.result.transaction('albums').objectStore('albums').getAll()
        req.onsuccess = () => { done(req.result.map((a) => a.name)); open.result.close() }
        req.onerror = () => done({ error: String(req.error) })
      }`)
    assert.deepEqual([...names].sort(), Array.from({ length: ROUNDS }, (_, i) => `第${i + 1}轮`).sort())
  })
})
