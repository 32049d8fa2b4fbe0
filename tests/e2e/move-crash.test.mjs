// A library move cut short by kill -9 at three different points (during the
// copy, once the switch is being written, during the removal of the old
// folder): each time the next start opens exactly one library folder that
// holds every photo's original, intact.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { freshHome, launch, startWindowManager, waitFor } from './harness.mjs'
import { setUpLibraryAndAccount, storedOriginals } from './import-helpers.mjs'
import { activeLibrary, answerPrompt, importFolder, makePhotos, startMove, toastText } from './user-centre-helpers.mjs'

const PHOTOS = 200

/** Files below a folder (0 when it does not exist). */
function fileCount(dir) {
  if (!existsSync(dir)) return 0
  let n = 0
  for (const e of readdirSync(dir, { withFileTypes: true })) n += e.isDirectory() ? fileCount(join(dir, e.name)) : 1
  return n
}

/** Polls the disk as fast as it can until `cond` holds, then kills the program at once. */
async function killWhen(app, cond, what) {
  const end = Date.now() + 10 * 60_000
  while (!cond()) {
    if (Date.now() > end) throw new Error(`never reached: ${what}`)
    await new Promise((r) => setImmediate(r))
  }
  app.proc.kill()
  await app.proc.waitExit().catch(() => {})
  await app.quit()
}

describe('a move killed at three points', () => {
  let app
  let stopWm
  let work
  let home
  let originals
  const start = () => launch({ home: { ...home, cleanup: () => {} } })

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'moravel-crash-'))
    home = freshHome()
    makePhotos(join(work, 'photos'), PHOTOS)
    stopWm = await startWindowManager()
    app = await start()
    await setUpLibraryAndAccount(app.driver, join(work, 'library'))
    await importFolder(app, join(work, 'photos'))
    originals = storedOriginals(join(work, 'library'))
    assert.equal(originals.length, PHOTOS)
  })
  after(async () => {
    await app?.quit()
    await stopWm?.()
    home?.cleanup()
    if (work) rmSync(work, { recursive: true, force: true })
  })

  const points = [
    ['during the copy', (from, to) => fileCount(to) > 20],
    ['as the switch is written', (from) => existsSync(join(from, '.moved-to.json'))],
    ['during the removal of the old folder', (from) => fileCount(join(from, 'Originals')) < PHOTOS - 10],
  ]

  for (const [label, cond] of points) {
    test(`killed ${label}: the next start opens one whole library`, async (t) => {
      const from = await activeLibrary(app.driver)
      const parent = join(work, `to-${label.split(' ').join('-')}`)
      mkdirSync(parent)
      const to = join(parent, 'Moravel图册数据')
      await startMove(app, parent)
      await answerPrompt(app.driver, true)
      await killWhen(app, () => cond(from, to), label)

      app = await start()
      await waitFor(app.driver, '.app-layout', 60_000)
      const opened = await activeLibrary(app.driver)
      t.diagnostic(`opened ${opened === to ? 'the new folder' : 'the old folder'}; old folder ${existsSync(from) ? 'still there' : 'gone'}`)
      assert.ok(opened === from || opened === to, `opened ${opened}`)
      assert.deepEqual(storedOriginals(opened), originals, `originals in ${opened}`)
      for (const { shard, name, digest } of storedOriginals(opened)) {
        assert.equal(name.replace(/\.[a-z0-9]+$/, ''), digest)
        assert.equal(shard, digest.slice(0, 2))
      }
      // What is left of the old folder after the switch is offered for removal,
      // and goes without touching the library.
      if (opened === to && existsSync(from)) {
        const offer = await answerPrompt(app.driver, true)
        assert.equal(offer.title, '删除旧的图库目录')
        assert.ok(offer.message.includes(from), offer.message)
        await toastText(app.driver, /旧图库目录已删除/)
        assert.equal(existsSync(from), false)
        assert.deepEqual(storedOriginals(to), originals)
      }
    })
  }
})
