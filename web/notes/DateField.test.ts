// @vitest-environment happy-dom
import { mount } from '@vue/test-utils'
import { nextTick } from 'vue'
import { afterEach, describe, expect, it } from 'vitest'
import DateField from './DateField.vue'

afterEach(() => {
  document.body.innerHTML = ''
})

function field(modelValue = '') {
  const w = mount(DateField, { props: { modelValue }, attachTo: document.body })
  const input = w.find('input')
  const type = async (value: string) => {
    ;(input.element as HTMLInputElement).value = value
    ;(input.element as HTMLInputElement).setSelectionRange(value.length, value.length)
    await input.trigger('input')
  }
  const emitted = () => (w.emitted('update:modelValue') ?? []).map((e) => e[0])
  return { w, input, type, emitted }
}

describe('date field', () => {
  it('masks every keystroke and emits each change', async () => {
    const f = field()
    let typed = ''
    for (const d of '20240315') await f.type((typed = (f.input.element as HTMLInputElement).value + d))
    expect((f.input.element as HTMLInputElement).value).toBe('2024-03-15')
    expect(f.emitted()).toEqual(['2', '20', '202', '2024', '2024-0', '2024-03', '2024-03-1', '2024-03-15'])
    expect(typed).toBe('2024-03-15')
  })

  it('flags an incomplete date only after blur, an impossible one at once', async () => {
    const f = field()
    await f.type('2024-')
    expect(f.w.find('[role="alert"]').exists()).toBe(false)
    await f.input.trigger('blur')
    expect(f.w.find('[role="alert"]').text()).toBe('日期不完整，请按 2026-01-10 填写')
    const g = field()
    await g.type('2024-13')
    expect(g.w.find('[role="alert"]').text()).toContain('不是有效日期')
  })

  it('an Enter that confirms an input-method candidate does not clean up', async () => {
    const f = field()
    await f.type('2024/3/5')
    await f.input.trigger('keydown', { key: 'Enter', isComposing: true })
    expect(f.emitted().at(-1)).toBe('2024-3-5')
    await f.input.trigger('keydown', { key: 'Enter' })
    expect(f.emitted().at(-1)).toBe('2024-03-05')
  })

  it('calendar opens on the shown date; Escape leaves years, then closes', async () => {
    const f = field('2026-01-10')
    await f.w.find('.df-toggle').trigger('click')
    await nextTick()
    const panel = () => document.body.querySelector('.df-panel')
    expect(panel()?.querySelector('.df-title')?.textContent).toBe('2026 年 1 月')
    expect(panel()?.querySelector('.df-day.is-selected')?.getAttribute('title')).toBe('2026-01-10')
    ;(panel()!.querySelector('.df-title') as HTMLElement).click()
    await nextTick()
    ;(panel()!.querySelector('.df-title') as HTMLElement).click()
    await nextTick()
    expect(panel()?.querySelector('.df-title')?.textContent).toBe('2016 – 2027')
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
    await nextTick()
    expect(panel()?.querySelector('.df-title')?.textContent).toBe('2026 年 1 月')
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
    await nextTick()
    expect(panel()).toBeNull()
  })

  it('picking a day emits it and closes', async () => {
    const f = field('')
    await f.w.find('.df-toggle').trigger('click')
    await nextTick()
    const day = [...document.body.querySelectorAll('.df-day')].find((c) => !c.classList.contains('is-outside')) as HTMLElement
    day.click()
    await nextTick()
    expect(f.emitted().at(-1)).toMatch(/^\d{4}-\d{2}-01$/)
    expect(document.body.querySelector('.df-panel')).toBeNull()
  })

  it('a press outside the field and its panel closes the calendar; one inside keeps it', async () => {
    const f = field('2026-01-10')
    await f.w.find('.df-toggle').trigger('click')
    await nextTick()
    const panel = () => document.body.querySelector('.df-panel')
    const press = (el: Element) => el.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }))
    press(panel()!.querySelector('.df-title')!)
    press(f.input.element)
    await nextTick()
    expect(panel()).not.toBeNull()
    press(document.body)
    await nextTick()
    expect(panel()).toBeNull()
  })
})
