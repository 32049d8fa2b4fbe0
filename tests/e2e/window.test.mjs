// The window, the page served from the executable, and the bridge.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { createHash } from 'node:crypto'
import { existsSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import { APP_TITLE, APP_URL, invokeHost, launch, repoRoot, screenshot } from './harness.mjs'

/** Fetches a path of the page's own origin inside the page; bytes summarised. */
async function fetchInPage(driver, path) {
  return driver.executeAsyncScript(
    `const [path, done] = arguments
     fetch(path).then(async (res) => {
       const bytes = new Uint8Array(await res.arrayBuffer())
       const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes))
       done({
         status: res.status,
         type: res.headers.get('content-type'),
         size: bytes.length,
         sha256: Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join(''),
         head: new TextDecoder().decode(bytes.subarray(0, 4096)),
       })
     }, (e) => done({ error: String(e) }))`,
    path,
  )
}

const sha256 = (file) => createHash('sha256').update(readFileSync(file)).digest('hex')

describe('the main window', () => {
  let app
  before(async () => {
    app = await launch()
  })
  after(async () => {
    await app?.quit()
  })

  test('shows the start page served from the executable', async () => {
    const { driver } = app
    assert.equal(await driver.getCurrentUrl(), APP_URL)
    assert.equal(await driver.getTitle(), APP_TITLE)
    const page = await driver.executeScript(`return {
      lang: document.documentElement.lang,
      app: document.querySelector('#app') !== null,
      shell: typeof window.__MORAVEL_HOST__ === 'object',
      platform: window.__MORAVEL_HOST__ && window.__MORAVEL_HOST__.platform,
    }`)
    assert.deepEqual(page, { lang: 'zh-CN', app: true, shell: true, platform: 'linux' })
  })

  test('loads the handwriting font from the embedded files', async () => {
    const faces = await app.driver.executeAsyncScript(
      `const done = arguments[0]
       document.fonts.load('32px "Ma Shan Zheng"', '图册管理 Moravel').then(
         (list) => done({ loaded: list.length, ok: document.fonts.check('32px "Ma Shan Zheng"', '图册管理 Moravel') }),
         (e) => done({ error: String(e) }))`,
    )
    // One face for the Chinese glyphs and one for the Latin ones.
    assert.deepEqual(faces, { loaded: 2, ok: true })
  })

  test('preloads both font files as fonts, under the names the style sheet\'s faces use', async () => {
    const page = await app.driver.executeScript(`return {
      links: [...document.querySelectorAll('link[rel="preload"]')].map((l) =>
        ({ path: new URL(l.href).pathname, as: l.as, type: l.type, crossOrigin: l.crossOrigin })),
      faces: [...document.styleSheets].flatMap((s) => [...s.cssRules]).filter((r) => r instanceof CSSFontFaceRule)
        .map((r) => new URL(r.style.getPropertyValue('src').match(/url\\("?([^")]+)"?\\)/)[1], location.href).pathname).sort(),
    }`)
    assert.deepEqual(page.links, [
      { path: '/fonts/MaShanZheng-Latin.woff2', as: 'font', type: 'font/woff2', crossOrigin: 'anonymous' },
      { path: '/fonts/MaShanZheng-CJK.woff2', as: 'font', type: 'font/woff2', crossOrigin: 'anonymous' },
    ])
    // a preload is used only when the face asks for the same address
    assert.deepEqual(page.faces, page.links.map((l) => l.path).sort())
  })

  const committed = [
    ['/fonts/MaShanZheng-CJK.woff2', 'web/public/fonts/MaShanZheng-CJK.woff2'],
    ['/fonts/MaShanZheng-Latin.woff2', 'web/public/fonts/MaShanZheng-Latin.woff2'],
    ['/fonts/OFL-MaShanZheng.txt', 'web/public/fonts/OFL-MaShanZheng.txt'],
    ['/music/bgm-1.mp3', 'web/public/music/bgm-1.mp3'],
    ['/music/bgm-2.mp3', 'web/public/music/bgm-2.mp3'],
    ['/music/bgm-3.mp3', 'web/public/music/bgm-3.mp3'],
  ]
  for (const [path, file] of committed) {
    test(`serves ${path} whole and unchanged`, async () => {
      const got = await fetchInPage(app.driver, path)
      const onDisk = join(repoRoot, file)
      assert.equal(got.status, 200)
      assert.equal(got.size, readFileSync(onDisk).length)
      assert.equal(got.sha256, sha256(onDisk))
    })
  }

  test('serves the page, its script and its style sheet with their content types', async () => {
    const refs = await app.driver.executeScript(`return {
      script: new URL(document.querySelector('script[type="module"][src]').src).pathname,
      style: new URL(document.querySelector('link[rel="stylesheet"][href]').href).pathname,
    }`)
    const cases = [
      ['/index.html', /^text\/html/],
      [refs.script, /^text\/javascript/],
      [refs.style, /^text\/css/],
    ]
    for (const [path, type] of cases) {
      const got = await fetchInPage(app.driver, path)
      assert.equal(got.status, 200, path)
      assert.match(got.type ?? '', type, path)
    }
    // The bundle's key with a trailing slash still names the bundle.
    const plain = await fetchInPage(app.driver, refs.script)
    const slashed = await fetchInPage(app.driver, refs.script + '/')
    assert.equal(slashed.sha256, plain.sha256)
  })

  test('answers every path that names no file with the start page', async () => {
    const start = await fetchInPage(app.driver, '/index.html')
    assert.match(start.head, /<div id="app">/)
    for (const path of ['/', '/no/such/route', '/music/', '/fonts/none.woff2', '/%E5%9B%BE%E5%86%8C']) {
      const got = await fetchInPage(app.driver, path)
      assert.equal(got.sha256, start.sha256, path)
    }
  })

  test('answers a bridge call with the host command result or its error text', async () => {
    assert.equal(await invokeHost(app.driver, 'plugin:app|version'), '1.0.5')
    await assert.rejects(invokeHost(app.driver, 'no_such_command'), (e) => {
      assert.match(e.message, /no_such_command/)
      return true
    })
  })

  test('keeps the page storage in the per-user data folder', async () => {
    await app.driver.executeScript(`localStorage.setItem('e2e-probe', '1')`)
    assert.ok(existsSync(join(app.dataDir, 'EBWebView')), 'no EBWebView folder under the data folder')
  })

  test('paints the page and the handwriting font (screenshots saved as test artefacts)', async () => {
    const file = await screenshot(app.driver, 'main-window')
    assert.ok(readFileSync(file).length > 1000)

    // A sample line over the page: its width differs from the fallback's only
    // when the embedded face is the one drawn.
    const widths = await app.driver.executeAsyncScript(
      `const done = arguments[0]
       const sample = (family) => {
         const el = document.createElement('div')
         el.className = 'e2e-font-sample'
         el.textContent = '图册管理 Moravel 2026'
         el.style.cssText = 'position:fixed;left:24px;z-index:99999;font-size:56px;white-space:nowrap;background:#fff;color:#000;font-family:' + family
         document.body.append(el)
         return el
       }
       const hand = sample('"Ma Shan Zheng", monospace')
       const plain = sample('monospace')
       hand.style.top = '40px'
       plain.style.top = '130px'
       document.fonts.ready.then(() => done({ hand: hand.getBoundingClientRect().width, plain: plain.getBoundingClientRect().width }))`,
    )
    assert.notEqual(Math.round(widths.hand), Math.round(widths.plain))
    await screenshot(app.driver, 'handwriting-font')
    await app.driver.executeScript(`document.querySelectorAll('.e2e-font-sample').forEach((el) => el.remove())`)
  })
})
