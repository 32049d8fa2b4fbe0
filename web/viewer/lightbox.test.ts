// @vitest-environment happy-dom
import { mount } from '@vue/test-utils'
import { nextTick } from 'vue'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { useLightbox } from './useLightbox'

const released: string[] = []
const pendingLoads: Array<{ id: number; resolve: () => void }> = []

vi.mock('../store', async (importOriginal) => ({
  ...(await importOriginal<object>()),
  thumbUrlOf: (p: { id: number }) => `thumb:${p.id}`,
  displayUrlOf: (p: { id: number }) =>
    new Promise((resolve) =>
      pendingLoads.push({
        id: p.id,
        resolve: () => resolve({ url: `orig:${p.id}`, isOriginal: true, release: () => released.push(`orig:${p.id}`) }),
      }),
    ),
}))

const { default: PhotoLightbox } = await import('./PhotoLightbox.vue')

afterEach(() => {
  document.body.innerHTML = ''
  released.length = 0
  pendingLoads.length = 0
  delete (globalThis as { __moravelPrinting?: boolean }).__moravelPrinting
})

describe('useLightbox', () => {
  it.each([
    [5, 7.9, true, 4],
    [5, -3, true, 0],
    [5, NaN, true, 0],
    [5, '2', true, 2],
    [0, 1, false, 0],
  ])('a list of %i opened at %s: open %s, index %i', (n, at, open, index) => {
    const lb = useLightbox()
    lb.openWith(Array.from({ length: n }, (_, i) => ({ id: i })), at)
    expect(lb.open.value).toBe(open)
    expect(lb.index.value).toBe(index)
  })

  it('steps within the list and keeps it when closed', () => {
    const lb = useLightbox()
    lb.openWith([{ id: 1 }, { id: 2 }], 1)
    lb.next()
    expect(lb.index.value).toBe(1)
    lb.prev()
    lb.prev()
    expect([lb.index.value, lb.canPrev.value, lb.canNext.value]).toEqual([0, false, true])
    lb.close()
    expect([lb.open.value, lb.photos.value.length]).toEqual([false, 2])
    lb.openWith('nope')
    expect(lb.open.value).toBe(false)
  })
})

const photos = [1, 2, 3, 4].map((id) => ({ id, name: `p${id}.jpg` }))

function mountBox(props: Record<string, unknown> = {}) {
  const w = mount(PhotoLightbox, { props: { open: true, photos, index: 0, ...props }, attachTo: document.body })
  return w
}

const key = (k: string) => window.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }))

describe('PhotoLightbox', () => {
  it('shows the original that belongs to the last photo and releases the superseded ones', async () => {
    const w = mountBox()
    for (const i of [1, 2, 3]) await w.setProps({ index: i })
    for (const load of pendingLoads) load.resolve()
    await vi.waitFor(() => expect(released).toEqual(['orig:1', 'orig:2', 'orig:3']))
    expect(document.querySelector('.lb-img')?.getAttribute('src')).toBe('orig:4')
    w.unmount()
    expect(released).toEqual(['orig:1', 'orig:2', 'orig:3', 'orig:4'])
    expect(document.body.style.overflow).toBe('')
  })

  it('keeps the light copy on show until the original has loaded and decoded, and keeps it for an original that fails', async () => {
    const w = mountBox({ index: 1 })
    const srcs = () => [...document.querySelectorAll('.lb-img')].map((i) => [i.getAttribute('src'), i.classList.contains('is-pending')])
    expect(srcs()).toEqual([['thumb:2', false]])
    await vi.waitFor(() => expect(pendingLoads).toHaveLength(1))
    pendingLoads[0].resolve()
    await vi.waitFor(() => expect(srcs()).toEqual([['orig:2', true], ['thumb:2', false]]))
    document.querySelector('.lb-img')!.dispatchEvent(new Event('load'))
    await vi.waitFor(() => expect(srcs()).toEqual([['orig:2', false]]))

    await w.setProps({ index: 2 })
    await vi.waitFor(() => expect(pendingLoads).toHaveLength(2))
    pendingLoads[1].resolve()
    await vi.waitFor(() => expect(srcs()).toEqual([['orig:3', true], ['thumb:3', false]]))
    document.querySelector('.lb-img')!.dispatchEvent(new Event('error'))
    await vi.waitFor(() => expect(srcs()).toEqual([['thumb:3', false]]))
    w.unmount()
  })

  it('steps with the arrow keys, stops at the ends, and closes with Escape', async () => {
    const w = mountBox({ index: 3 })
    expect(document.body.style.overflow).toBe('hidden')
    expect(document.querySelector<HTMLButtonElement>('.lb-arrow.right')?.disabled).toBe(true)
    key('ArrowRight')
    key('ArrowLeft')
    key('Escape')
    expect(w.emitted('update:index')).toEqual([[2]])
    expect(w.emitted('close')).toHaveLength(1)
    w.unmount()
  })

  it.each([
    ['a layer above has the keys', { canHandleKey: () => false }, false],
    ['a print preview is open', {}, true],
  ])('leaves the keys alone while %s', async (_, props, printing) => {
    if (printing) (globalThis as { __moravelPrinting?: boolean }).__moravelPrinting = true
    const w = mountBox({ index: 1, ...props })
    const passed = key('Escape')
    key('ArrowLeft')
    expect(passed).toBe(true)
    expect(w.emitted('update:index')).toBeUndefined()
    expect(w.emitted('close')).toBeUndefined()
    w.unmount()
  })

  it('gives the slots the shown photo and hides everything when closed', async () => {
    const w = mount(PhotoLightbox, {
      props: { open: true, photos, index: 2 },
      slots: { meta: '<template #meta="{ photo }"><span class="m">{{ photo.name }}</span></template>' },
      attachTo: document.body,
    })
    expect(document.querySelector('.m')?.textContent).toBe('p3.jpg')
    await w.setProps({ open: false })
    await nextTick()
    await vi.waitFor(() => expect(document.querySelector('.lb-backdrop')).toBeNull())
    w.unmount()
  })
})
