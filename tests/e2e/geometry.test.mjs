// The window as the window manager sees it: title, first size and place,
// and the smallest size it can be made.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { APP_TITLE, findWindow, freshHome, launchPlain, poll, startWindowManager, xdotool } from './harness.mjs'

/** { x, y, width, height } of a window, from xdotool. */
async function geometry(id, env) {
  const text = await xdotool(['getwindowgeometry', id], env)
  const [, x, y] = text.match(/Position: (-?\d+),(-?\d+)/)
  const [, width, height] = text.match(/Geometry: (\d+)x(\d+)/)
  return { x: Number(x), y: Number(y), width: Number(width), height: Number(height) }
}

describe('the window on the screen', () => {
  let app, stopWm, id
  before(async () => {
    const home = freshHome()
    stopWm = await startWindowManager(home.env)
    app = launchPlain({ home })
    id = await findWindow(app.pid, home.env)
  })
  after(async () => {
    await app?.kill()
    await stopWm?.()
  })

  test('opens at 1280×800 in the middle of the screen with the product title', async () => {
    const [screenW, screenH] = (await xdotool(['getdisplaygeometry'], app.env)).split(/\s+/).map(Number)
    assert.equal(await xdotool(['getwindowname', id], app.env), APP_TITLE)
    assert.deepEqual(await geometry(id, app.env), {
      x: Math.round((screenW - 1280) / 2),
      y: Math.round((screenH - 800) / 2),
      width: 1280,
      height: 800,
    })
  })

  const resizes = [
    // [asked width, asked height, expected width, expected height]
    [800, 500, 1024, 680],
    [1100, 600, 1100, 680],
    [900, 700, 1024, 700],
    [1400, 900, 1400, 900],
  ]
  for (const [w, h, ew, eh] of resizes) {
    test(`asked for ${w}×${h}, becomes ${ew}×${eh}`, async () => {
      await xdotool(['windowsize', id, String(w), String(h)], app.env)
      const expected = { width: ew, height: eh }
      let last = null
      await poll(
        async () => {
          const g = await geometry(id, app.env)
          last = { width: g.width, height: g.height }
          return last.width === ew && last.height === eh
        },
        { timeoutMs: 10_000, what: `the window to be ${ew}×${eh}` },
      ).catch(() => {})
      assert.deepEqual(last, expected)
    })
  }
})
