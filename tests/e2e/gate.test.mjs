// The start-up gate on a real profile: the first-run screen suggests a folder
// under the documents folder and creates the library there, a restart goes
// straight to the main window, and a saved folder that went away or that a
// newer version marked keeps the gate shut with a plain-language message.
// While gated, the title bar's close ends the program by itself.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { randomUUID } from 'node:crypto'
import { execFileSync } from 'node:child_process'
import { chmodSync, copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, renameSync, rmSync, statSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { By } from 'selenium-webdriver'
import { closeState, freshHome, holdCloseAnswers, launch, poll, releaseHeld, screenshot, startWindowManager, waitFor, xdotool } from './harness.mjs'
import { answerFolderDialog, findNativeDialog, nativeDialogOpen, setUpLibraryAndAccount } from './import-helpers.mjs'
import { startMove, toastText } from './user-centre-helpers.mjs'

const bodyText = (driver) => driver.executeScript('return document.body.innerText')
const textOf = async (driver, css) => (await waitFor(driver, css)).getText()

/** Starts the program on `home` and keeps the home when the program ends, for the next start. */
const start = (home) => launch({ home: { ...home, cleanup: () => {} } })

/** Which screen the page settles on after the database check: the gate's folder screen or the main window. */
async function settledScreen(driver) {
  return poll(
    async () => {
      if ((await driver.findElements(By.css('.app-layout'))).length) return 'main'
      if ((await driver.findElements(By.css('.dr-root'))).length) return 'gate'
      return null
    },
    { what: 'the gate or the main window' },
  )
}

/**
 * Presses the title bar's close on a gated screen: the page must acknowledge
 * the request and quit by itself (no dialog, no wait for the watchdog), and
 * the program ends with code 0.
 */
async function closeWhileGated(app) {
  const { driver } = app
  await holdCloseAnswers(driver)
  await driver.findElement(By.css('.app-titlebar-btn.is-close')).click()
  const held = (cmd) => async () => ((await closeState(driver)).held.some((h) => h.cmd === cmd) ? true : null)
  await poll(held('ack_close_request'), { what: 'the gate to acknowledge the close' })
  assert.deepEqual((await closeState(driver)).held, [{ cmd: 'ack_close_request', args: { seq: 1 } }])
  await releaseHeld(driver, 'ack_close_request')
  await poll(held('quit_app'), { what: 'the gate to quit' })
  await releaseHeld(driver, 'quit_app')
  assert.equal(await app.proc.waitExit(), 0)
  await app.quit()
}

/** Ends the program from the main window the way its quit does, so the page's storage is kept. */
async function quitFromMainWindow(app) {
  await app.driver.executeScript(`setTimeout(() => window.__MORAVEL_HOST__.invoke('quit_app', {}), 50)`)
  assert.equal(await app.proc.waitExit(), 0)
  await app.quit()
}

/** The texts of the folder screen a user reads, checked for file names of the library's inside. */
async function assertNoTechnicalNames(driver) {
  const text = await bodyText(driver)
  for (const name of ['library.json', 'Originals']) assert.ok(!text.includes(name), `the screen shows "${name}":\n${text}`)
}

describe('start-up gate', () => {
  const home = freshHome()
  const library = join(home.home, '照片 库', 'Moravel图册数据')
  const movedAway = join(home.home, '照片 库', '挪走了')
  after(() => home.cleanup())

  const suggestions = [
    ['no documents folder configured', () => {}, (h) => join(h, 'Documents', 'Moravel图册数据')],
    [
      'an XDG documents folder',
      (h) => writeFileSync(join(h, '.config', 'user-dirs.dirs'), 'XDG_DOCUMENTS_DIR="$HOME/我的文档"\n'),
      (h) => join(h, '我的文档', 'Moravel图册数据'),
    ],
  ]
  for (const [name, prepare, expected] of suggestions) {
    test(`a fresh profile with ${name} suggests the library folder there; close quits at once`, async () => {
      const own = freshHome()
      prepare(own.home)
      const app = await launch({ home: own })
      try {
        const input = await waitFor(app.driver, '#dr-path')
        await poll(async () => (await input.getAttribute('value')) !== '', { what: 'the suggested folder' })
        assert.equal(await input.getAttribute('value'), expected(own.home))
        assert.equal(await textOf(app.driver, '.dr-eyebrow'), '首次使用')
        await closeWhileGated(app)
      } finally {
        await app.quit()
      }
    })
  }

  test('typing a missing folder and confirming creates the library and leaves the gate', async () => {
    const app = await start(home)
    try {
      const { driver } = app
      const input = await waitFor(driver, '#dr-path')
      await input.clear()
      await input.sendKeys(library)
      await poll(async () => (await textOf(driver, '.dr-status-text')) === '这个文件夹还不存在，确认后会创建', {
        what: 'the missing-folder status',
      })
      await screenshot(driver, 'gate-first-run')
      const confirm = await driver.findElement(By.css('.dr-btn.primary'))
      await poll(() => confirm.isEnabled(), { what: 'the confirm button' })
      await confirm.click()
      await waitFor(driver, '.app-layout')
      assert.equal((await driver.findElements(By.css('.dr-root'))).length, 0)
      const marker = JSON.parse(readFileSync(join(library, 'library.json'), 'utf8'))
      assert.equal(marker.app, 'moravel')
      assert.ok(statSync(join(library, 'Originals')).isDirectory())
      await quitFromMainWindow(app)
    } finally {
      await app.quit()
    }
  })

  test('a restart with the folder in place goes straight to the main window', async () => {
    const app = await start(home)
    try {
      assert.equal(await settledScreen(app.driver), 'main')
      await quitFromMainWindow(app)
    } finally {
      await app.quit()
    }
  })

  test('with the saved folder renamed away the gate says which folder is missing', async () => {
    renameSync(library, movedAway)
    const app = await start(home)
    try {
      const { driver } = app
      assert.equal(await settledScreen(driver), 'gate')
      assert.equal(await textOf(driver, '.dr-eyebrow'), '图库暂时不可用')
      assert.equal(await textOf(driver, '.dr-notice'), `图库文件夹不存在：${library}`)
      await assertNoTechnicalNames(driver)
      await screenshot(driver, 'gate-missing')
      await closeWhileGated(app)
    } finally {
      await app.quit()
      renameSync(movedAway, library)
    }
  })

  test('a library marked by a newer version is not opened, and the screen names no inside files', async () => {
    const markerPath = join(library, 'library.json')
    const marker = JSON.parse(readFileSync(markerPath, 'utf8'))
    writeFileSync(markerPath, `${JSON.stringify({ ...marker, format: 2 }, null, 2)}\n`)
    const app = await start(home)
    try {
      const { driver } = app
      assert.equal(await settledScreen(driver), 'gate')
      await poll(async () => (await bodyText(driver)).includes('更高版本'), { what: 'the newer-version message' })
      assert.match(await textOf(driver, '.dr-notice'), /更高版本/)
      await assertNoTechnicalNames(driver)
      // Nothing was rewritten over the newer library.
      assert.equal(JSON.parse(readFileSync(markerPath, 'utf8')).format, 2)
      assert.ok(existsSync(join(library, 'Originals')))
      await closeWhileGated(app)
    } finally {
      await app.quit()
    }
  })
})


/** Types `path` into the set-up screen's input and confirms once the folder is judged new. */
async function confirmTyped(driver, path) {
  const input = await waitFor(driver, '#dr-path')
  await input.clear()
  await input.sendKeys(path)
  await poll(async () => (await textOf(driver, '.dr-status-text')) === '这个文件夹还不存在，确认后会创建', {
    what: `the missing-folder status of ${path}`,
  })
  const confirm = await driver.findElement(By.css('.dr-btn.primary'))
  await poll(() => confirm.isEnabled(), { what: 'the confirm button' })
  await confirm.click()
}

/** The words the host ends a folder with that is taken only when picked. */
const PICK_IT = '请点「选择文件夹」选择它'

/** The status line of the set-up screen: its text and its class. */
async function statusOf(driver) {
  return driver.executeScript(`
    const line = document.querySelector('.dr-status')
    return {
      text: line?.querySelector('.dr-status-text')?.textContent ?? '',
      cls: ['is-neutral', 'is-good', 'is-warn', 'is-bad'].find((c) => line?.classList.contains(c)) ?? '',
    }
  `)
}

/** Replaces the set-up screen's input with `path`, as typed. */
async function typeInto(driver, path) {
  const input = await waitFor(driver, '#dr-path')
  // The screen fills in its suggestion or the saved folder first.
  await poll(async () => (await input.getAttribute('value')) !== '', { what: 'the path the screen starts with' })
  await input.clear()
  await input.sendKeys(path)
}

async function confirmWhenEnabled(driver) {
  const confirm = await driver.findElement(By.css('.dr-btn.primary'))
  await poll(() => confirm.isEnabled(), { what: 'the confirm button' })
  await confirm.click()
}

/** Presses "选择文件夹" on the set-up screen and answers the folder dialog with `folder`. */
async function pickOnSetupScreen(app, folder) {
  const button = await app.driver.findElement(By.xpath("//button[normalize-space()='选择文件夹']"))
  await button.click()
  await answerFolderDialog(app.proc.pid(), folder, app.env)
}

/**
 * Makes a library at `first`, changes its marker with `remark` and restarts:
 * the gate shows `eyebrow`; then `second` is typed and confirmed, which must
 * open the main window, and a restart must open it again.
 */
async function refuseThenType(home, first, second, remark, eyebrow) {
  let app = await start(home)
  try {
    await confirmTyped(app.driver, first)
    await waitFor(app.driver, '.app-layout')
    await quitFromMainWindow(app)
  } finally {
    await app.quit()
  }

  const markerPath = join(first, 'library.json')
  const before = readFileSync(markerPath, 'utf8')
  writeFileSync(markerPath, `${JSON.stringify(remark(JSON.parse(before)), null, 2)}\n`)
  const refused = readFileSync(markerPath, 'utf8')

  app = await start(home)
  try {
    const { driver } = app
    assert.equal(await settledScreen(driver), 'gate')
    assert.equal(await textOf(driver, '.dr-eyebrow'), eyebrow)
    await confirmTyped(driver, second)
    await poll(
      async () => {
        if ((await driver.findElements(By.css('.app-layout'))).length) return true
        const error = await driver.findElements(By.css('.dr-error'))
        if (error.length) throw new Error(`the typed folder was refused: ${await error[0].getText()}`)
        return null
      },
      { what: 'the main window' },
    )
    const marker = JSON.parse(readFileSync(join(second, 'library.json'), 'utf8'))
    assert.equal(marker.app, 'moravel')
    assert.ok(statSync(join(second, 'Originals')).isDirectory())
    // The refused library is left as it was.
    assert.equal(readFileSync(markerPath, 'utf8'), refused)
    await screenshot(driver, 'gate-refused-then-typed')
    await quitFromMainWindow(app)
  } finally {
    await app.quit()
  }

  app = await start(home)
  try {
    assert.equal(await settledScreen(app.driver), 'main')
    await quitFromMainWindow(app)
  } finally {
    await app.quit()
  }
}

describe('a saved library the page refuses', () => {
  // The page refuses a saved library whose marker names another library, or
  // a newer format; the folder the user then types is created and bound, and
  // the next start opens it.
  const refusals = [
    ['a marker of another library', (marker) => ({ ...marker, libraryId: randomUUID() }), '图库对不上'],
    ['a marker of a newer format', (marker) => ({ ...marker, format: 2 }), '图库暂时不可用'],
  ]
  for (const [name, remark, eyebrow] of refusals) {
    test(`after ${name}, a typed new folder becomes the library and a restart opens it`, async () => {
      const home = freshHome()
      const first = join(home.home, '照片', 'Moravel图册数据')
      const second = join(home.home, '新的 图库', 'Moravel图册数据')
      try {
        await refuseThenType(home, first, second, remark, eyebrow)
      } finally {
        home.cleanup()
      }
    })
  }
})

describe('typing on the set-up screen', () => {
  /** Records every prepare_data_root call the page makes, with its answer's arrival. */
  async function recordFolderCalls(driver) {
    await driver.executeScript(`
      const channel = window.webkit.messageHandlers.moravel
      const send = channel.postMessage.bind(channel)
      const calls = []
      window.__e2eFolderCalls = calls
      channel.postMessage = (text) => {
        let call = {}
        try { call = JSON.parse(text) } catch {}
        const sent = send(text)
        if (call.cmd !== 'prepare_data_root') return sent
        const entry = { args: call.args, answered: false }
        calls.push(entry)
        return sent.finally(() => { entry.answered = true })
      }
    `)
  }
  const folderCalls = (driver) => driver.executeScript('return window.__e2eFolderCalls.map((c) => ({ ...c }))')

  test('a path typed slowly is only looked at: the grants kept hold the bound library alone', async () => {
    const home = freshHome()
    const library = join(home.home, '照片 库', 'Moravel图册数据')
    const app = await launch({ home })
    try {
      const { driver } = app
      const input = await waitFor(driver, '#dr-path')
      await recordFolderCalls(driver)
      await input.clear()
      // Every folder on the way is typed and left for the debounced probe to
      // look at; the home folder itself the host refuses, naming it.
      const segments = library.split('/').filter(Boolean)
      for (let i = 0; i < segments.length; i += 1) {
        await input.sendKeys(`/${segments[i]}`)
        const typed = `/${segments.slice(0, i + 1).join('/')}`
        await poll(async () => (await folderCalls(driver)).some((c) => c.args.path === typed && c.answered), {
          what: `the probe of ${typed}`,
        })
        if (typed === home.home) {
          await poll(async () => (await statusOf(driver)).cls === 'is-bad' && (await statusOf(driver)).text.includes(typed), {
            what: 'the refusal of the home folder',
          })
          assert.equal(await driver.findElement(By.css('.dr-btn.primary')).isEnabled(), false)
        }
      }
      const probes = await folderCalls(driver)
      assert.ok(probes.length >= segments.length)
      assert.ok(probes.every((c) => c.args.bind !== true), JSON.stringify(probes))
      const confirm = await driver.findElement(By.css('.dr-btn.primary'))
      await poll(() => confirm.isEnabled(), { what: 'the confirm button' })
      await confirm.click()
      await waitFor(driver, '.app-layout')
      const kept = JSON.parse(readFileSync(join(app.configDir, 'host', 'scope-grants.json'), 'utf8'))
      assert.deepEqual(kept.grants, [{ path: library, recursive: true, access: 'readwrite' }])
    } finally {
      await app.quit()
    }
  })
})

describe('the page\'s own saved state sends no start elsewhere', () => {
  // A folder of the user's that the page was never given: it must not be
  // bound, granted, read or marked by a start the page's state redirects.
  const home = freshHome()
  const library = join(home.home, '照片', 'Moravel图册数据')
  const victim = join(home.home, 'victim')
  after(() => home.cleanup())

  const fetchStatus = (driver, path) =>
    driver.executeAsyncScript(
      `const [path, done] = arguments
       const url = 'moravel://localhost/__fs/' + path.split('/').filter(Boolean).map(encodeURIComponent).join('/')
       fetch(url).then((r) => done(r.status), (e) => done(String(e)))`,
      path,
    )
  const activeLibrary = (driver) =>
    driver.executeScript(`return JSON.parse(localStorage.getItem('moravel.dataRoot.v2') || '{}').path || ''`)

  /** The victim as it was made: nothing added, nothing granted. */
  async function assertUntouched(app) {
    assert.deepEqual(readdirSync(victim).sort(), ['Originals', 'secret.txt'])
    assert.equal(readFileSync(join(victim, 'secret.txt'), 'utf8'), 'secret')
    assert.notEqual(await fetchStatus(app.driver, join(victim, 'secret.txt')), 200)
    const kept = readFileSync(join(app.configDir, 'host', 'scope-grants.json'), 'utf8')
    assert.ok(!kept.includes(victim), kept)
  }

  test('a library is set up first', async () => {
    mkdirSync(join(victim, 'Originals'), { recursive: true })
    writeFileSync(join(victim, 'secret.txt'), 'secret')
    const app = await start(home)
    try {
      await confirmTyped(app.driver, library)
      await waitFor(app.driver, '.app-layout')
      await quitFromMainWindow(app)
    } finally {
      await app.quit()
    }
  })

  test('a moved-to note in the library naming another folder is not followed', async () => {
    const { libraryId } = JSON.parse(readFileSync(join(library, 'library.json'), 'utf8'))
    writeFileSync(join(library, '.moved-to.json'), `${JSON.stringify({ version: 1, path: victim, libraryId })}\n`)
    const app = await start(home)
    try {
      assert.equal(await settledScreen(app.driver), 'main')
      assert.equal(await activeLibrary(app.driver), library)
      await assertUntouched(app)
      await quitFromMainWindow(app)
    } finally {
      await app.quit()
      rmSync(join(library, '.moved-to.json'), { force: true })
    }
  })

  test('a saved library path changed to another folder opens neither it nor the main window', async () => {
    let app = await start(home)
    try {
      assert.equal(await settledScreen(app.driver), 'main')
      const { libraryId } = JSON.parse(readFileSync(join(library, 'library.json'), 'utf8'))
      await app.driver.executeScript(
        `localStorage.setItem('moravel.dataRoot.v2', JSON.stringify({ version: 2, path: arguments[0], libraryId: arguments[1], updatedAt: Date.now() }))`,
        victim,
        libraryId,
      )
      await quitFromMainWindow(app)
    } finally {
      await app.quit()
    }
    app = await start(home)
    try {
      const { driver } = app
      assert.equal(await settledScreen(driver), 'gate')
      assert.equal(await textOf(driver, '.dr-eyebrow'), '图库暂时不可用')
      await assertUntouched(app)
      // The saved path is the page's word: only the folder dialog lets the
      // user choose such a folder, and the screen says so before any click,
      // with the host's reason in the notice. A folder holding originals is
      // no "older library" to upgrade here.
      await poll(async () => (await statusOf(driver)).text.endsWith(PICK_IT), { what: 'the status telling to pick the folder' })
      assert.equal((await statusOf(driver)).cls, 'is-warn')
      assert.ok((await textOf(driver, '.dr-notice')).endsWith(PICK_IT))
      assert.ok(!(await bodyText(driver)).includes('检测到旧版图库'))
      assert.equal(await driver.findElement(By.css('.dr-btn.primary')).isEnabled(), false)
      await screenshot(driver, 'gate-redirect-refused')
      await assertUntouched(app)
      await closeWhileGated(app)
    } finally {
      await app.quit()
    }
  })
})

describe('a library moved by hand', () => {
  // Moved away and back again: wherever it is now, the screen says before the
  // click that it is taken when picked (never an untrue "still in its old
  // place"), and the pick re-attaches it; a restart opens it there.
  const home = freshHome()
  const library = join(home.home, 'lib2')
  const moved = join(home.home, 'lib2-x')
  let stopWm
  before(async () => {
    stopWm = await startWindowManager()
  })
  after(async () => {
    await stopWm?.()
    home.cleanup()
  })

  /** Starts on the gate, types `folder`, checks what the screen says before the click, then picks it. */
  async function typeThenPick(folder) {
    const app = await start(home)
    try {
      const { driver } = app
      assert.equal(await settledScreen(driver), 'gate')
      assert.equal(await textOf(driver, '.dr-eyebrow'), '图库暂时不可用')
      await typeInto(driver, folder)
      await poll(async () => (await statusOf(driver)).text.endsWith(PICK_IT), { what: `the status telling to pick ${folder}` })
      const said = await statusOf(driver)
      assert.equal(said.cls, 'is-warn')
      assert.ok(!said.text.includes('还在原来的位置'), said.text)
      assert.equal(await driver.findElement(By.css('.dr-btn.primary')).isEnabled(), false)
      await screenshot(driver, 'gate-moved-library-pick')
      await pickOnSetupScreen(app, folder)
      await poll(async () => (await statusOf(driver)).text === '已检测到Moravel图库', { what: 'the picked library' })
      assert.equal(await (await waitFor(driver, '#dr-path')).getAttribute('value'), folder)
      await confirmWhenEnabled(driver)
      await waitFor(driver, '.app-layout')
      await quitFromMainWindow(app)
    } finally {
      await app.quit()
    }
  }

  test('is re-attached by picking it where it is now, and where it lived before, each said before the click', async () => {
    let app = await start(home)
    try {
      await confirmTyped(app.driver, library)
      await waitFor(app.driver, '.app-layout')
      await quitFromMainWindow(app)
    } finally {
      await app.quit()
    }
    renameSync(library, moved)
    await typeThenPick(moved)
    renameSync(moved, library)
    await typeThenPick(library)

    app = await start(home)
    try {
      assert.equal(await settledScreen(app.driver), 'main')
      assert.equal(await app.driver.executeScript(`return JSON.parse(localStorage.getItem('moravel.dataRoot.v2') || '{}').path || ''`), library)
      const kept = JSON.parse(readFileSync(join(app.configDir, 'host', 'scope-grants.json'), 'utf8'))
      assert.equal(kept.library.path, library)
      // Only the accepted library stays granted: not the picked folder, not the other place.
      assert.deepEqual(kept.grants.map((g) => g.path), [library])
      await quitFromMainWindow(app)
    } finally {
      await app.quit()
    }
  })
})

describe('what the set-up screen says before the click', () => {
  let stopWm
  before(async () => {
    stopWm = await startWindowManager()
  })
  after(async () => {
    await stopWm?.()
  })

  test('a folder holding originals but no library says to pick it; picked, it becomes the library', async () => {
    const home = freshHome()
    // An ASCII name: xdotool types it into the folder dialog.
    const older = join(home.home, 'old-photos')
    mkdirSync(join(older, 'Originals', 'ab'), { recursive: true })
    writeFileSync(join(older, 'Originals', 'ab', 'x.jpg'), 'not really a photo')
    const app = await launch({ home })
    try {
      const { driver } = app
      await typeInto(driver, older)
      await poll(async () => (await statusOf(driver)).text.endsWith(PICK_IT), { what: 'the status telling to pick the folder' })
      assert.equal((await statusOf(driver)).cls, 'is-warn')
      assert.ok(!(await bodyText(driver)).includes('检测到旧版图库'))
      assert.equal(await driver.findElement(By.css('.dr-btn.primary')).isEnabled(), false)
      assert.ok(!existsSync(join(older, 'library.json')))
      await pickOnSetupScreen(app, older)
      await poll(async () => (await statusOf(driver)).text === '检测到旧版图库，确认后会自动升级', { what: 'the picked older library' })
      assert.equal(await (await waitFor(driver, '#dr-path')).getAttribute('value'), older)
      await confirmWhenEnabled(driver)
      await waitFor(driver, '.app-layout')
      assert.equal(JSON.parse(readFileSync(join(older, 'library.json'), 'utf8')).app, 'moravel')
      const kept = JSON.parse(readFileSync(join(app.configDir, 'host', 'scope-grants.json'), 'utf8'))
      assert.equal(kept.library.path, older)
    } finally {
      await app.quit()
      home.cleanup()
    }
  })

  test('a refused place is named by its full path, and confirm stays off', async () => {
    const home = freshHome()
    const app = await launch({ home })
    try {
      const { driver } = app
      await typeInto(driver, '/etc/photos')
      await poll(async () => (await statusOf(driver)).text.includes('/etc/photos'), { what: 'the refusal naming /etc/photos' })
      assert.equal((await statusOf(driver)).cls, 'is-bad')
      assert.equal(await driver.findElement(By.css('.dr-btn.primary')).isEnabled(), false)
      await screenshot(driver, 'gate-system-folder')
    } finally {
      await app.quit()
      home.cleanup()
    }
  })

  test('a suggested folder the host refuses is never offered, not even before its first look is answered', async () => {
    const home = freshHome()
    const hidden = join(home.home, '.文档')
    writeFileSync(join(home.home, '.config', 'user-dirs.dirs'), 'XDG_DOCUMENTS_DIR="$HOME/.文档"\n')
    const app = await launch({ home })
    try {
      const { driver } = app
      // Every state the screen shows, from as early as the page can be watched.
      await driver.executeScript(`
        const seen = []
        window.__e2eSetupStates = seen
        const note = () => {
          const text = document.querySelector('.dr-status-text')?.textContent
          const button = document.querySelector('.dr-btn.primary')
          if (text !== undefined) seen.push({ text, enabled: !!button && !button.disabled })
        }
        note()
        new MutationObserver(note).observe(document.documentElement, { subtree: true, childList: true, characterData: true, attributes: true })
      `)
      const suggested = join(hidden, 'Moravel图册数据')
      const input = await waitFor(driver, '#dr-path')
      await poll(async () => (await input.getAttribute('value')) === suggested, { what: 'the suggested folder' })
      await poll(async () => (await statusOf(driver)).cls === 'is-bad', { what: 'the refusal of the suggested folder' })
      assert.ok((await statusOf(driver)).text.includes(hidden), (await statusOf(driver)).text)
      const seen = await driver.executeScript('return window.__e2eSetupStates')
      assert.ok(seen.length > 0)
      assert.ok(seen.every((s) => !s.enabled), JSON.stringify(seen))
      assert.ok(seen.every((s) => !s.text.includes('确认后会创建')), JSON.stringify(seen))
    } finally {
      await app.quit()
      home.cleanup()
    }
  })

  test('a move to a folder the user cannot write shows the reason before "开始迁移" is offered', async (t) => {
    const home = freshHome()
    const runAs = unprivilegedStart(home, t)
    if (runAs === null) return
    const app = await launch({ home, runAs })
    try {
      const { driver } = app
      await setUpLibraryAndAccount(driver, join(home.home, '图库'))
      await startMove(app, '/opt')
      const toast = await toastText(driver, /\/opt/)
      assert.ok(toast.includes('/opt'), toast)
      assert.equal((await driver.findElements(By.css('.uc-prompt'))).length, 0)
      assert.ok(!existsSync('/opt/Moravel图册数据'))
      assert.equal(await driver.executeScript(`return JSON.parse(localStorage.getItem('moravel.dataRoot.v2') || '{}').path || ''`), join(home.home, '图库'))
      await screenshot(driver, 'move-unwritable-target')
    } finally {
      await app.quit()
      home.cleanup()
    }
  })
})

describe('the library folder dialog', () => {
  /** The open native dialog's title; the dialog is then closed with Escape (a cancel). */
  async function dialogTitleThenCancel(app) {
    const dialog = await findNativeDialog(app.proc.pid(), app.env)
    const title = await xdotool(['getwindowname', dialog], app.env)
    // Escape until it closes: a busy machine may drop a key sent before the dialog is ready.
    await poll(
      async () => {
        await xdotool(['windowactivate', '--sync', dialog], app.env).catch(() => {})
        await xdotool(['key', '--clearmodifiers', 'Escape'], app.env).catch(() => {})
        return !(await nativeDialogOpen(app.proc.pid(), dialog, app.env))
      },
      { what: 'the dialog to close', intervalMs: 500 },
    )
    return title
  }

  test("speaks the host's own words, whatever title the page asks for", async () => {
    const home = freshHome()
    const app = await start(home)
    try {
      const { driver } = app
      await waitFor(driver, '#dr-path')
      await driver.findElement(By.css('.dr-btn.ghost')).click()
      assert.equal(await dialogTitleThenCancel(app), '选择用于存放图库的文件夹')
      // A page that words a library pick as an import still shows the library's dialog.
      await driver.executeScript(
        `window.__pick = window.__MORAVEL_HOST__.invoke('plugin:dialog|open', { directory: true, library: true, title: '选择要导入的照片文件夹' })`,
      )
      assert.equal(await dialogTitleThenCancel(app), '选择用于存放图库的文件夹')
    } finally {
      await app.quit()
      home.cleanup()
    }
  })
})

describe('the earlier installation and the program in the home folder', () => {
  test("an earlier installation's library folder is taken over at a first start", async () => {
    const home = freshHome()
    const earlier = join(home.env.XDG_DATA_HOME, 'com.moravel.photo', 'data')
    mkdirSync(join(earlier, 'Originals', 'ab'), { recursive: true })
    const app = await start(home)
    try {
      assert.equal(await settledScreen(app.driver), 'main')
      assert.equal(JSON.parse(readFileSync(join(earlier, 'library.json'), 'utf8')).app, 'moravel')
      const kept = JSON.parse(readFileSync(join(app.configDir, 'host', 'scope-grants.json'), 'utf8'))
      assert.equal(kept.library.path, earlier)
      await quitFromMainWindow(app)
    } finally {
      await app.quit()
      home.cleanup()
    }
  })

  test('with the program in the home folder, the suggested folder under it becomes the library', async () => {
    const home = freshHome()
    const copy = join(home.home, 'moravel')
    copyFileSync(process.env.MORAVEL_BIN, copy)
    chmodSync(copy, 0o755)
    const bin = process.env.MORAVEL_BIN
    process.env.MORAVEL_BIN = copy
    let app
    try {
      app = await start(home)
      const { driver } = app
      const input = await waitFor(driver, '#dr-path')
      const suggested = join(home.home, 'Documents', 'Moravel图册数据')
      await poll(async () => (await input.getAttribute('value')) === suggested, { what: 'the suggested folder' })
      await poll(async () => (await textOf(driver, '.dr-status-text')) === '这个文件夹还不存在，确认后会创建', {
        what: 'the missing-folder status',
      })
      const confirm = await driver.findElement(By.css('.dr-btn.primary'))
      await poll(() => confirm.isEnabled(), { what: 'the confirm button' })
      await confirm.click()
      await waitFor(driver, '.app-layout')
      assert.ok(statSync(join(suggested, 'Originals')).isDirectory())
      await quitFromMainWindow(app)
    } finally {
      process.env.MORAVEL_BIN = bin
      await app?.quit()
      home.cleanup()
    }
  })
})

describe('a path typed on the first-run screen', () => {
  test('"~/照片库" creates and opens the library in the home folder, and that path is what is kept', async () => {
    const home = freshHome()
    const app = await launch({ home })
    const library = join(home.home, '照片库')
    try {
      const { driver } = app
      const input = await waitFor(driver, '#dr-path')
      await poll(async () => (await input.getAttribute('value')) !== '', { what: 'the suggested folder' })
      await confirmTyped(driver, '~/照片库')
      await waitFor(driver, '.app-layout')
      assert.equal(JSON.parse(readFileSync(join(library, 'library.json'), 'utf8')).app, 'moravel')
      assert.ok(statSync(join(library, 'Originals')).isDirectory())
      assert.ok(!existsSync(join(home.home, '~')), 'nothing named "~" was made')
      const saved = JSON.parse(await driver.executeScript("return localStorage.getItem('moravel.dataRoot.v2')"))
      assert.equal(saved.path, library)
      const kept = JSON.parse(readFileSync(join(app.configDir, 'host', 'scope-grants.json'), 'utf8'))
      assert.deepEqual(kept.grants, [{ path: library, recursive: true, access: 'readwrite' }])
    } finally {
      await app.quit()
    }
  })

  test('a path below a file says so at once, in Chinese, and confirm stays off', async () => {
    const home = freshHome()
    const app = await launch({ home })
    try {
      const { driver } = app
      writeFileSync(join(home.home, '笔记.txt'), 'x')
      const input = await waitFor(driver, '#dr-path')
      await input.clear()
      await input.sendKeys(join(home.home, '笔记.txt', 'Moravel图册数据'))
      const reason = `路径里的这一项不是文件夹：${join(home.home, '笔记.txt')}`
      await poll(async () => (await textOf(driver, '.dr-status-text')) === reason, { what: 'the reason in the status line' })
      assert.equal(await driver.findElement(By.css('.dr-btn.primary')).isEnabled(), false)
      await screenshot(driver, 'gate-below-a-file')
    } finally {
      await app.quit()
    }
  })
})

/**
 * How to start the program as a user without rights over other people's
 * folders: as it is when the tests do not run as root, else through setpriv
 * as "nobody" (the home handed to it becomes its own). Null when root
 * cannot give up its rights here: the test `t` is then skipped and the home
 * removed.
 */
function unprivilegedStart(home, t) {
  if (process.getuid() !== 0) return []
  const drop = ['setpriv', '--reuid=65534', '--regid=65534', '--clear-groups', '--']
  try {
    execFileSync(drop[0], [...drop.slice(1), 'true'], { stdio: 'ignore' })
  } catch {
    home.cleanup()
    t.skip('root cannot give up its rights on this machine')
    return null
  }
  // The display's key, readable by the program's user; no session bus of root's.
  const xauth = join(home.home, '.Xauthority')
  if (process.env.XAUTHORITY) copyFileSync(process.env.XAUTHORITY, xauth)
  execFileSync('chown', ['-R', '65534:65534', home.home])
  return [...drop, 'env', '-u', 'DBUS_SESSION_BUS_ADDRESS', `XAUTHORITY=${xauth}`]
}

describe('folders the user has no rights over', () => {
  test('the set-up screen names the true reason while the path is typed, and confirm stays off', async (t) => {
    const home = freshHome()
    const runAs = unprivilegedStart(home, t)
    if (runAs === null) return
    const shut = join(home.home, '锁住的')
    const locked = join(home.home, '打不开的图库')
    const readOnly = join(home.home, '只读')
    mkdirSync(join(shut, 'Moravel图册数据'), { recursive: true })
    mkdirSync(locked)
    mkdirSync(readOnly)
    if (runAs.length) execFileSync('chown', ['-R', '65534:65534', shut, locked, readOnly])
    chmodSync(shut, 0o000)
    chmodSync(locked, 0o000)
    chmodSync(readOnly, 0o555)
    const app = await launch({ home, runAs })
    try {
      const { driver } = app
      const input = await waitFor(driver, '#dr-path')
      await poll(async () => (await input.getAttribute('value')) !== '', { what: 'the suggested folder' })
      const cases = [
        [join(shut, 'Moravel图册数据'), `没有权限进入这个文件夹：${shut}`],
        [locked, `没有权限读取这个文件夹：${locked}`],
        [join(readOnly, 'Moravel图册数据'), `没有权限在这个文件夹里新建文件夹：${readOnly}`],
      ]
      for (const [typed, reason] of cases) {
        await input.clear()
        await input.sendKeys(typed)
        await poll(async () => (await textOf(driver, '.dr-status-text')) === reason, { what: `the reason for ${typed}` })
        assert.equal(await driver.findElement(By.css('.dr-btn.primary')).isEnabled(), false, typed)
      }
      await screenshot(driver, 'gate-no-rights')
      assert.deepEqual(readdirSync(readOnly), [])
    } finally {
      for (const dir of [shut, locked, readOnly]) chmodSync(dir, 0o755)
      await app.quit()
    }
  })
})
