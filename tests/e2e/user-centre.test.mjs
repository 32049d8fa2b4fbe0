// The user centre in the real program: moving the library folder (refusals,
// cancel, the move itself and a restart), the cleanup of unused originals,
// the password and the avatar.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, symlinkSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { By } from 'selenium-webdriver'
import { freshHome, launch, mountTmpfs, poll, screenshot, startWindowManager, waitFor } from './harness.mjs'
import { answerFileDialog, setUpLibraryAndAccount, storedOriginals } from './import-helpers.mjs'
import { activeLibrary, answerPrompt, clickAvatar, importFolder, makePhotos, makePicture, openAccountMenu, openSettings, pressJob, setAvatar, startMove, toastText } from './user-centre-helpers.mjs'

const NESTED = '新旧图库目录不能互相包含，请选择其它分区或文件夹'

describe('user centre', () => {
  let app
  let stopWm
  let work
  let home
  let library
  let originals
  const start = () => launch({ home: { ...home, cleanup: () => {} } })

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'moravel-uc-'))
    home = freshHome()
    library = join(work, 'library')
    makePhotos(join(work, 'photos'), 50)
    stopWm = await startWindowManager()
    app = await start()
    await setUpLibraryAndAccount(app.driver, library)
    await importFolder(app, join(work, 'photos'))
    originals = storedOriginals(library)
    assert.equal(originals.length, 50)
  })
  after(async () => {
    await app?.quit()
    await stopWm?.()
    home?.cleanup()
    if (work) rmSync(work, { recursive: true, force: true })
  })

  test('a move to a link into the library is refused before anything is copied', async () => {
    const { driver } = app
    symlinkSync(join(library, 'Originals'), join(work, 'alias'))
    await startMove(app, join(work, 'alias'))
    const confirm = await answerPrompt(driver, true)
    assert.equal(confirm.title, '更改图库存储位置')
    const failed = await answerPrompt(driver, false)
    assert.equal(failed.title, '数据迁移失败')
    assert.equal(failed.message, NESTED)
    assert.equal(existsSync(join(library, 'Originals', 'Moravel图册数据')), false)
    assert.deepEqual(storedOriginals(library), originals)
    assert.equal(await activeLibrary(driver), library)
  })

  test('a target that is not empty is refused before the move is offered', async () => {
    const { driver } = app
    mkdirSync(join(work, 'full', 'Moravel图册数据'), { recursive: true })
    writeFileSync(join(work, 'full', 'Moravel图册数据', 'mine.txt'), 'keep')
    await startMove(app, join(work, 'full'))
    await toastText(driver, /^这个文件夹不是空的/)
    assert.equal((await driver.findElements(By.css('.uc-prompt'))).length, 0)
    assert.deepEqual(readdirSync(join(work, 'full', 'Moravel图册数据')), ['mine.txt'])
  })

  test('a move to a read-only disk is refused, saying why, before it is offered', async (t) => {
    const { driver } = app
    const ro = join(work, 'read-only')
    mkdirSync(ro)
    if (!mountTmpfs(t, ro, 'ro,size=1g')) return
    try {
      await startMove(app, ro)
      // The host's look says why before "开始迁移" is offered.
      const said = await toastText(driver, { test: (t) => t.includes(ro), toString: () => `a toast naming ${ro}` })
      assert.ok(said.includes(ro), said)
      assert.equal((await driver.findElements(By.css('.uc-prompt'))).length, 0)
      assert.deepEqual(storedOriginals(library), originals)
      assert.equal(await activeLibrary(driver), library)
    } finally {
      execFileSync('umount', [ro])
    }
  })

  test('a cancelled move leaves the library and the target as they were', async () => {
    const { driver } = app
    await startMove(app, join(work, 'cancelled'))
    await answerPrompt(driver, true)
    await waitFor(driver, '[data-overlay="move"]')
    await driver.findElement(By.css('.uc-move-cancel')).click().catch(() => {})
    await driver.wait(async () => (await driver.findElements(By.css('[data-overlay="move"]'))).length === 0, 120_000)
    // A move that finished before the click would have switched the library.
    if ((await activeLibrary(driver)) === library) {
      assert.equal(existsSync(join(work, 'cancelled', 'Moravel图册数据')), false)
      assert.deepEqual(storedOriginals(library), originals)
    } else {
      library = join(work, 'cancelled', 'Moravel图册数据')
    }
  })

  test('a move that fails after binding its copy removes the copy', async () => {
    const { driver } = app
    // A folder where the move's note goes: the move fails once its copy is bound.
    mkdirSync(join(library, '.moved-to.json'))
    const target = join(work, 'fail-dest', 'Moravel图册数据')
    mkdirSync(join(work, 'fail-dest'))
    try {
      await startMove(app, join(work, 'fail-dest'))
      await answerPrompt(driver, true)
      const failed = await answerPrompt(driver, false)
      assert.equal(failed.title, '数据迁移失败')
      assert.equal(existsSync(target), false, 'the copy is left behind')
      assert.deepEqual(storedOriginals(library), originals)
      assert.equal(await activeLibrary(driver), library)
    } finally {
      rmSync(join(library, '.moved-to.json'), { recursive: true, force: true })
    }
  })

  test('the library moves with every original intact, and a restart opens it', async () => {
    const { driver } = app
    const old = library
    const target = join(work, 'dest', 'Moravel图册数据')
    mkdirSync(join(work, 'dest'))
    await startMove(app, join(work, 'dest'))
    const confirm = await answerPrompt(driver, true)
    assert.ok(confirm.message.includes(target))
    await toastText(driver, /图库位置已更新，后续原图将写入新位置/)
    assert.equal(existsSync(old), false)
    assert.deepEqual(storedOriginals(target), originals)
    assert.equal(await activeLibrary(driver), target)
    library = target
    await screenshot(driver, 'user-centre-moved')

    await driver.executeScript(`setTimeout(() => window.__MORAVEL_HOST__.invoke('quit_app', {}), 50)`)
    assert.equal(await app.proc.waitExit(), 0)
    await app.quit()
    app = await start()
    await waitFor(app.driver, '.app-layout', 60_000)
    assert.equal((await app.driver.findElements(By.css('.dr-root'))).length, 0)
    assert.equal(await activeLibrary(app.driver), target)
  })

  test('cleanup removes planted orphans, keeps another account\'s originals, and a second run finds none', async () => {
    const { driver } = app
    const hex = (c) => c.repeat(64)
    const plant = (shard, c) => {
      mkdirSync(join(library, 'Originals', shard), { recursive: true })
      writeFileSync(join(library, 'Originals', shard, `${hex(c)}.jpg`), `orphan ${c}`)
    }
    // Shards of other names than the program's (which no import can share), and one it uses.
    plant('zy', 'a')
    plant('zz', 'b')
    plant('cc', 'c')
    // An original that only a photo of another account uses.
    await driver.executeAsyncScript(`
      const done = arguments[0]
      const req = indexedDB.open('MoraVelDB2')
      req.onsuccess = () => {
        const tx = req.result.transaction('photos', 'readwrite')
        tx.objectStore('photos').add({ userId: 999, name: 'x', albumIds: [], original_path: 'cc/${hex('c')}.jpg', hash: '${hex('c')}', rawSize: 8 })
        tx.oncomplete = () => done(true)
        tx.onerror = () => done(String(tx.error))
      }`)
    await openSettings(driver)
    await pressJob(driver, 'cleanup')
    const prompt = await answerPrompt(driver, true)
    assert.equal(prompt.title, '清理无用原图')
    assert.match(prompt.message, /^发现 2 个无用原图，占用约 /)
    await toastText(driver, /^已清理 2 个无用原图，释放约 /)
    assert.equal(existsSync(join(library, 'Originals', 'zy')), false)
    assert.equal(existsSync(join(library, 'Originals', 'zz')), false)
    assert.equal(existsSync(join(library, 'Originals', 'cc', `${hex('c')}.jpg`)), true)
    assert.equal(storedOriginals(library).length, 51)
    await pressJob(driver, 'cleanup')
    await toastText(driver, /^没有发现无用原图，磁盘很干净$/)
  })

  test('the password changes: only the new one logs in', async () => {
    const { driver } = app
    await openSettings(driver)
    await (await waitFor(driver, '.uc-settings [data-action="password"]')).click()
    const field = (name) => driver.findElement(By.css(`.uc-password input[name="${name}"]`))
    await waitFor(driver, '.uc-password')
    await (await field('oldPassword')).sendKeys('secret-123')
    await (await field('newPassword')).sendKeys('12345')
    await (await field('confirmPassword')).sendKeys('12345')
    await driver.findElement(By.css('.uc-password-save')).click()
    assert.equal(await (await waitFor(driver, '.uc-password-error')).getText(), '新密码至少需要 6 位字符')
    await (await field('newPassword')).sendKeys('6')
    await (await field('confirmPassword')).sendKeys('6')
    await driver.findElement(By.css('.uc-password-save')).click()
    await toastText(driver, /密码修改成功，请牢记新密码/)
    await driver.findElement(By.css('.uc-settings .modal-close')).click()

    const logIn = async (password) => {
      await (await waitFor(driver, '.uc-trigger')).click()
      await (await waitFor(driver, '.uc-menu [data-action="switch"]')).click()
      await waitFor(driver, '.auth-dialog')
      const user = await driver.findElement(By.css('.auth-dialog input[placeholder="请输入用户名"]'))
      await user.clear()
      await user.sendKeys('tester')
      const pass = await driver.findElement(By.css('.auth-dialog input[placeholder="至少 6 位字符"]'))
      await pass.clear()
      await pass.sendKeys(password)
      await driver.findElement(By.css('.auth-submit')).click()
    }
    await logIn('secret-123')
    assert.equal(await (await waitFor(driver, '.auth-error')).getText(), '密码错误，请重试')
    await driver.findElement(By.css('.auth-dialog .modal-close')).click()
    await logIn('123456')
    await driver.wait(async () => (await driver.findElements(By.css('.auth-dialog'))).length === 0, 60_000)
  })

  test('clicking the avatar opens the native dialog, and the picked picture becomes the avatar', async () => {
    const { driver } = app
    const url = await setAvatar(app, makePicture(join(work, 'wide.png'), 600, 300, '#c33'))
    assert.match(url, /^data:image\/png;base64,/)
    const size = await driver.executeScript('const i = document.querySelector(".uc-trigger img"); return [i.naturalWidth, i.naturalHeight]')
    assert.deepEqual(size, [256, 128])
    await toastText(driver, /头像已更新/)
  })

  test('a picture over 8 MB is refused in the menu and the avatar stays', async () => {
    const { driver, env, proc } = app
    const avatar = () => driver.executeScript('return document.querySelector(".uc-trigger img.uc-avatar")?.getAttribute("src") ?? ""')
    const before = await avatar()
    // 1700 × 1700 × 3 bytes: about 8.3 MiB of BMP.
    const big = makePicture(join(work, 'big.bmp'), 1700, 1700, 'navy')
    await clickAvatar(driver)
    await answerFileDialog(proc.pid(), big, env)
    const error = await waitFor(driver, '.uc-menu .uc-avatar-error')
    assert.equal(await error.getText(), '图片过大，请选择 8MB 以内的图片')
    assert.equal(await avatar(), before)
  })

  test('the avatar is titled 点击更换头像, labelled 更换头像, and pointing at it shows the hint 更换', async () => {
    const { driver } = app
    await openAccountMenu(driver)
    const avatar = await waitFor(driver, '.uc-menu .uc-avatar-button')
    assert.equal(await avatar.getAttribute('title'), '点击更换头像')
    assert.equal(await avatar.getAttribute('aria-label'), '更换头像')
    await driver.actions({ async: true }).move({ origin: avatar }).perform()
    await poll(
      () => driver.executeScript('const h = document.querySelector(".uc-avatar-hover"); return h && getComputedStyle(h).opacity === "1" && h.textContent === "更换"'),
      { what: 'the hint 更换 over the avatar' },
    )
  })
})
