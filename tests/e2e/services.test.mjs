// The page's services through the real program: file bytes over the page
// scheme, the file scope, the folder dialog's grant across a restart, window
// control under a window manager and the system print dialog.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { randomBytes } from 'node:crypto'
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { freshHome, invokeHost, launch, poll, sleep, startWindowManager, xdotool } from './harness.mjs'

const byteUrl = `(p) => 'moravel://localhost/__fs/' + p.split('/').filter(Boolean).map(encodeURIComponent).join('/')`

/** The X window whose title matches `name`, once it is shown. */
const windowNamed = (name) =>
  poll(
    async () => {
      try {
        return (await xdotool(['search', '--onlyvisible', '--name', name])).split('\n')[0]
      } catch {
        return null
      }
    },
    { what: `a window named ${name}` },
  )

describe('file bytes and the file scope', () => {
  let app
  let lib
  before(async () => {
    app = await launch({ home: freshHome() })
    lib = join(app.home, '图库 bytes')
    await invokeHost(app.driver, 'prepare_data_root', { path: lib, createIfMissing: true, bind: true })
  })
  after(async () => {
    await app?.quit()
  })

  test('a 20 MB file read and written through the page arrives byte-exact', async () => {
    const data = randomBytes(20 * 1024 * 1024)
    writeFileSync(join(lib, 'in.bin'), data)
    const result = await app.driver.executeAsyncScript(
      `const [lib, done] = arguments
       const url = ${byteUrl}
       ;(async () => {
         const res = await fetch(url(lib + '/in.bin'))
         const bytes = new Uint8Array(await res.arrayBuffer())
         const put = await fetch(url(lib + '/out.bin'), { method: 'POST', body: bytes })
         done({ get: res.status, size: bytes.length, put: put.status })
       })().catch((e) => done({ error: String(e) }))`,
      lib,
    )
    assert.deepEqual(result, { get: 200, size: data.length, put: 200 })
    assert.ok(readFileSync(join(lib, 'out.bin')).equals(data))
  })

  test('a picture file shows in an <img> straight from its address', async () => {
    execFileSync('convert', ['-size', '7x5', 'xc:red', join(lib, 'p.png')])
    execFileSync('convert', ['-size', '3x9', 'xc:blue', join(lib, 'p.jpg')])
    for (const [name, size] of [['p.png', { w: 7, h: 5 }], ['p.jpg', { w: 3, h: 9 }]]) {
      const result = await app.driver.executeAsyncScript(
        `const [path, done] = arguments
         const url = ${byteUrl}
         const img = new Image()
         img.onload = () => done({ w: img.naturalWidth, h: img.naturalHeight })
         img.onerror = () => done({ error: 'not loaded' })
         img.src = url(path)`,
        join(lib, name),
      )
      assert.deepEqual(result, size, name)
    }
  })

  test('a named pipe called x.jpg is refused instead of blocking the read', async () => {
    execFileSync('mkfifo', [join(lib, 'x.jpg')])
    const result = await app.driver.executeAsyncScript(
      `const [lib, done] = arguments
       const url = ${byteUrl}
       fetch(url(lib + '/x.jpg')).then(async (res) => done({ status: res.status, text: await res.text() }), (e) => done({ error: String(e) }))`,
      lib,
    )
    assert.equal(result.status, 500)
    assert.match(result.text, /这不是普通文件/)
  })

  test('paths outside the scope and the webview storage are refused', async () => {
    for (const path of ['/etc/passwd', join(app.dataDir, 'EBWebView', 'x'), join(lib, '..', 'outside.txt')]) {
      await assert.rejects(invokeHost(app.driver, 'plugin:fs|read_text_file', { path }), /没有权限访问这个路径/)
    }
    await assert.rejects(invokeHost(app.driver, 'plugin:window|maximize'), /plugin:window\|maximize/)
  })

  test('a call nested a hundred thousand deep is refused, and the host answers the next one', async () => {
    const answers = await app.driver.executeAsyncScript(
      `const [lib, done] = arguments
       const channel = window.webkit.messageHandlers.moravel
       const call = (args) => '{"cmd":"disk_space","args":' + args + '}'
       const deep = call('{"path":' + JSON.stringify(lib) + ',"x":' + '['.repeat(100000) + ']'.repeat(100000) + '}')
       ;(async () => {
         const refused = JSON.parse(await channel.postMessage(deep))
         const next = JSON.parse(await channel.postMessage(call(JSON.stringify({ path: lib }))))
         done({ refused, next: next.ok })
       })().catch((e) => done({ error: String(e) }))`,
      lib,
    )
    assert.deepEqual(answers, { refused: { ok: false, code: 'invalid_argument', error: '调用格式无效' }, next: true })
    assert.ok(app.proc.isRunning(), 'the host is still running')
  })
})

describe('the folder dialog', () => {
  test('grants the chosen folder for reading, also after a restart', async () => {
    const home = freshHome()
    const stopWm = await startWindowManager(home.env)
    const picked = join(home.home, 'Picked-folder')
    mkdirSync(picked)
    writeFileSync(join(picked, 'note.txt'), '你好')
    const first = await launch({ home: { ...home, cleanup: () => {} } })
    try {
      await assert.rejects(invokeHost(first.driver, 'plugin:fs|read_text_file', { path: join(picked, 'note.txt') }))
      await first.driver.executeScript(
        `window.__pick = undefined
         window.__MORAVEL_HOST__.invoke('plugin:dialog|open', { title: '选择文件夹（测试）', directory: true, recursive: true })
           .then((v) => { window.__pick = v }, (e) => { window.__pick = 'error: ' + e.message })`,
      )
      const dialog = await windowNamed('选择文件夹（测试）')
      await xdotool(['windowactivate', '--sync', dialog]).catch(() => {})
      await xdotool(['key', 'ctrl+l'])
      await xdotool(['type', '--delay', '10', picked])
      await xdotool(['key', 'Return'])
      const answer = await poll(() => first.driver.executeScript('return window.__pick ?? null'), { what: 'the dialog answer' })
      assert.equal(answer, picked)
      assert.equal(await invokeHost(first.driver, 'plugin:fs|read_text_file', { path: join(picked, 'note.txt') }), '你好')
      // A picked folder is read from, never changed.
      await assert.rejects(invokeHost(first.driver, 'plugin:fs|remove', { path: join(picked, 'note.txt') }), /只允许读取/)
      await assert.rejects(
        invokeHost(first.driver, 'plugin:fs|write_text_file', { path: join(picked, 'new.txt'), contents: 'x' }),
        /只允许读取/,
      )
      assert.equal(readFileSync(join(picked, 'note.txt'), 'utf8'), '你好')
    } finally {
      await first.quit()
    }
    // The grant is kept for the next start, still read-only: remembered work can read its sources again.
    const second = await launch({ home })
    try {
      assert.equal(await invokeHost(second.driver, 'plugin:fs|read_text_file', { path: join(picked, 'note.txt') }), '你好')
      await assert.rejects(invokeHost(second.driver, 'plugin:fs|remove', { path: join(picked, 'note.txt') }), /只允许读取/)
    } finally {
      try {
        await second.quit()
      } finally {
        await stopWm()
      }
    }
  })

  test('Escape on a message dialog answers false', async () => {
    const home = freshHome()
    const stopWm = await startWindowManager(home.env)
    const app = await launch({ home })
    try {
      await app.driver.executeScript(
        `window.__answer = undefined
         window.__MORAVEL_HOST__.invoke('plugin:dialog|message', { message: '删除吗？', title: '消息（测试）', okLabel: '删除', cancelLabel: '取消' })
           .then((v) => { window.__answer = v })`,
      )
      const dialog = await windowNamed('消息（测试）')
      await xdotool(['windowactivate', '--sync', dialog]).catch(() => {})
      await xdotool(['key', 'Escape'])
      const answer = await poll(async () => {
        const v = await app.driver.executeScript('return window.__answer === undefined ? null : { v: window.__answer }')
        return v
      }, { what: 'the message answer' })
      assert.deepEqual(answer, { v: false })
    } finally {
      await app.quit()
      await stopWm()
    }
  })
})

describe('window control and printing under a window manager', () => {
  let app
  let stopWm
  before(async () => {
    const home = freshHome()
    stopWm = await startWindowManager(home.env)
    app = await launch({ home })
  })
  after(async () => {
    await app?.quit()
    await stopWm?.()
  })

  test('maximise and minimise through the page change the window', async () => {
    const ask = (cmd) => invokeHost(app.driver, cmd)
    await app.driver.executeAsyncScript(
      `const done = arguments[0]
       window.__resized = []
       window.__MORAVEL_HOST__.listen('window:resized', (s) => window.__resized.push(s)).then(() => done(true))`,
    )
    assert.equal(await ask('plugin:window|is_maximized'), false)
    await ask('plugin:window|toggle_maximize')
    await poll(() => ask('plugin:window|is_maximized'), { what: 'the window to be maximised' })
    // The title bar learns of it through the resize event.
    await poll(() => app.driver.executeScript('return window.__resized.some((s) => s.maximized === true)'), {
      what: 'a resize event of the maximised window',
    })
    await ask('plugin:window|toggle_maximize')
    await poll(async () => !(await ask('plugin:window|is_maximized')), { what: 'the window to be restored' })
    await ask('plugin:window|minimize')
    await poll(() => ask('plugin:window|is_minimized'), { what: 'the window to be minimised' })
  })

  test('print_system answers while the print dialog is still open', async () => {
    assert.equal(await invokeHost(app.driver, 'print_system'), null)
    const dialog = await windowNamed('^(Print|打印)$')
    assert.ok(dialog)
    await xdotool(['windowactivate', '--sync', dialog]).catch(() => {})
    await xdotool(['key', 'Escape'])
    await sleep(200)
  })
})
