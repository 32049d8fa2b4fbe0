// Run through bench/search-bench.sh. Prints figures; asserts nothing.
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { By } from 'selenium-webdriver'
import { freshHome, launch, poll, waitFor } from '../tests/e2e/harness.mjs'
import { setUpLibraryAndAccount } from '../tests/e2e/import-helpers.mjs'
import { markThumbnailsConverted, seedCatalogue } from '../tests/e2e/browse-helpers.mjs'
import { loadAverage, withGoal } from './figures.mjs'

const total = Math.max(1000, Number(process.argv[2]) || 50_000)
const work = mkdtempSync(join(tmpdir(), 'moravel-search-bench-'))
const home = freshHome()
const keepHome = { ...home, cleanup: () => {} }
const ms = (v) => `${v.toFixed(1).padStart(6)} ms`

// Notes with a realistic spread: 400 people, 120 places, 60 events, dates over eleven years.
const surnames = '王李张刘陈杨黄赵吴周徐孙马朱胡郭何高林罗'
const given = '伟芳娜敏静丽强磊军洋勇艳杰娟涛明超秀霞平'
const places = ['北京', '上海', '广州', '深圳', '杭州', '成都', '西安', '南京', '苏州', '厦门', '青岛', '大理']
const spots = ['公园', '老街', '湖边', '山顶', '海边', '小区', '学校', '博物馆', '机场', '火车站']
const events = ['生日', '春游', '毕业', '婚礼', '年夜饭', '出差', '露营', '聚会', '运动会', '开学', '搬家', '旅行']
const NOTE_COUNT = 997 // a prime, so that the fields do not repeat in step
const notes = Array.from({ length: NOTE_COUNT }, (_, i) => {
  const year = 2015 + (i % 11)
  const month = 1 + ((i * 7) % 12)
  const day = 1 + ((i * 13) % 28)
  return {
    date: i % 9 === 0 ? '' : `${year}-${String(month).padStart(2, '0')}-${String(day).padStart(2, '0')}`,
    people: i % 4 === 0 ? '' : surnames[i % 20] + given[(i * 3) % 20],
    location: i % 5 === 0 ? '' : places[i % 12] + spots[(i * 7) % 10],
    event: i % 3 === 0 ? '' : `${events[i % 12]}${i % 2 ? ' ' + (1 + (i % 30)) + '岁' : ''}`,
  }
})
const albumNames = [...places.map((p) => p + '之旅'), '家庭', '工作', '同学', '宠物', '美食', '风景', '孩子', '老照片']

// Applies a query as leaving the box does, and resolves when the frame after it has been painted.
const applyScript = `const [query, done] = arguments
  const input = document.querySelector('.search-input')
  input.focus()
  input.value = query
  input.dispatchEvent(new InputEvent('input', { bubbles: true, data: query }))
  const t0 = performance.now()
  input.blur()
  requestAnimationFrame(() => setTimeout(() => done([performance.now() - t0, document.querySelector('.home-head h1').textContent]), 0))`

// The same filters as plain loops over the same records, read once from the database.
const plainScript = `const done = arguments[0]
  const r = indexedDB.open('MoraVelDB2')
  r.onsuccess = () => {
    const req = r.result.transaction('photos').objectStore('photos').getAll()
    req.onsuccess = () => {
      const photos = req.result
      r.result.close()
      const text = (p) => (p.event + ' ' + p.people + ' ' + p.location + ' ' + p.date).toLowerCase()
      const ymd = (d) => { const m = /^(\\d{4})\\D(\\d{1,2})(?:\\D(\\d{1,2}))?/.exec(d || ''); return m ? [m[1], m[2].padStart(2, '0')] : null }
      const time = (fn) => { const t0 = performance.now(); let n = 0; for (let k = 0; k < 5; k++) n = fn().length; return [(performance.now() - t0) / 5, n] }
      done({
        word: time(() => photos.filter((p) => text(p).includes('上海'))),
        date: time(() => photos.filter((p) => { const d = ymd(p.date); return (d && d[0] === '2019' && d[1] === '03') || text(p).includes('2019年3月') })),
        twoGroups: time(() => photos.filter((p) => { const t = text(p); return (t.includes('北京') && t.includes('生日')) || t.includes('毕业') })),
        facet: time(() => photos.filter((p) => text(p).includes('上海') && (p.date || '').slice(0, 4) === '2020')),
      })
    }
  }`

try {
  console.log(`seeding ${total} photo records with notes…`)
  const first = await launch({ home: keepHome })
  try {
    await setUpLibraryAndAccount(first.driver, join(work, 'library'))
    // Chunks small enough for one script call on a busy machine.
    for (let done = 0; done < total; done += 2000) {
      const n = Math.min(2000, total - done)
      await seedCatalogue(first.driver, { photos: n, albums: done === 0 ? albumNames.length : 0, albumNames, notes })
    }
    await markThumbnailsConverted(first.driver)
  } finally {
    await first.quit()
  }

  const app = await launch({ home })
  try {
    const { driver } = app
    await waitFor(driver, '.home-dashboard .album-card', 60_000)
    await poll(async () => new RegExp(`总收录\\s*${total}\\s*张照片`).test(await driver.executeScript('return document.body.innerText')), {
      timeoutMs: 300_000,
      what: 'the snapshot',
    })
    // the total shows from the first count; the queries need the records themselves
    await poll(
      async () =>
        (await driver.executeScript(`return performance.getEntriesByName('moravel:snapshot-loaded').at(-1)?.detail.photos ?? null`)) === total,
      { timeoutMs: 300_000, what: 'the records' },
    )
    const apply = (q) => driver.executeAsyncScript(applyScript, q)
    // Each query starts from the dashboard painted and still: the frames of
    // clearing the previous one are not counted into the next.
    const clear = async () => {
      await driver.executeScript(`document.querySelector('.search-clear')?.click()`)
      await waitFor(driver, '.library-card')
      await driver.executeAsyncScript('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()))')
    }

    const [coldMs, coldTitle] = await apply('上海')
    console.log(`photos: ${total}`)
    console.log(withGoal(`first query (builds the dictionary and the search texts): ${ms(coldMs)}  ${coldTitle.trim()}`, coldMs, 200, ' ms'))
    await clear()

    const plain = await driver.executeAsyncScript(plainScript)
    const rows = []
    const measure = async (label, query, baseline) => {
      const runs = []
      let shown = ''
      for (let k = 0; k < 3; k++) {
        await clear()
        const [t, title] = await apply(query)
        runs.push(t)
        shown = title.trim()
      }
      rows.push([label, Math.min(...runs), baseline, shown])
    }
    await measure('word 上海', '上海', plain.word)
    await measure('date 2019年3月', '2019年3月', plain.date)
    await measure('two groups 北京生日 毕业', '北京生日 毕业', plain.twoGroups)

    // A facet change: the year 2020 on top of the query 上海.
    await clear()
    await apply('上海')
    await driver.findElement(By.css('.filter-btn')).click()
    await waitFor(driver, '.filter-row[data-kind="years"] .filter-option')
    const [facetMs, facetTitle] = await driver.executeAsyncScript(`const done = arguments[0]
      const option = [...document.querySelectorAll('.filter-row[data-kind="years"] .filter-option')].find((b) => b.textContent.trim() === '2020')
      const t0 = performance.now()
      option.click()
      requestAnimationFrame(() => setTimeout(() => done([performance.now() - t0, document.querySelector('.home-head h1').textContent]), 0))`)
    rows.push(['facet year 2020 on 上海', facetMs, plain.facet, facetTitle.trim()])

    console.log('applied query to results painted, against a plain loop over the same records in the page:')
    for (const [label, t, [loop, n], shown] of rows) {
      console.log(withGoal(`  ${label.padEnd(26)} ${ms(t)}   plain loop ${ms(loop)} (${n} photos)   ratio ${(t / Math.max(0.1, loop)).toFixed(1)}   ${shown}`, t, 100, ' ms'))
    }

    // Typing: one character every 120 ms, with the pause after each word applying it.
    await clear()
    const typing = await driver.executeAsyncScript(`const done = arguments[0]
      const s = { max: 0, last: performance.now(), on: true }
      const tick = (t) => { if (t - s.last > s.max) s.max = t - s.last; s.last = t; if (s.on) requestAnimationFrame(tick) }
      requestAnimationFrame(tick)
      const input = document.querySelector('.search-input')
      input.focus()
      const words = ['北京', '北京生日', '北京生日 2019', '上海公园', '上海公园 张伟']
      const steps = []
      for (const w of words) {
        for (let i = 1; i <= w.length; i++) steps.push([w.slice(0, i), 120])
        steps.push([w, 500])
      }
      let k = 0
      const next = () => {
        if (k >= steps.length) { s.on = false; done(s.max); return }
        const [text, wait] = steps[k++]
        input.value = text
        input.dispatchEvent(new InputEvent('input', { bubbles: true, data: text }))
        setTimeout(next, wait)
      }
      next()`)
    console.log(withGoal(`longest frame while typing (five words, 120 ms a key): ${ms(typing)}`, typing, 100, ' ms'))
    console.log(`load average: ${loadAverage()} (1, 5, 15 min)`)
  } finally {
    await app.quit()
  }
} finally {
  home.cleanup()
  rmSync(work, { recursive: true, force: true })
}
