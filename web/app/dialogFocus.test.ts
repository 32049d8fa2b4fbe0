// @vitest-environment happy-dom
import { mount } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { defineComponent, h, nextTick, ref } from 'vue'
import AuthDialog from './AuthDialog.vue'
import { ConfirmDialog, installDialogFocus } from '../ui'

let stop: () => void = () => {}
beforeEach(() => {
  document.body.innerHTML = ''
  stop = installDialogFocus(document)
})
afterEach(() => stop())

/** The mutation observer answers after a microtask; Vue renders after a tick. */
const settle = async () => {
  await nextTick()
  await new Promise((r) => setTimeout(r, 0))
}

function harness(dialog: () => ReturnType<typeof h>) {
  const open = ref(false)
  const Page = defineComponent({
    setup: () => () =>
      h('div', [h('button', { class: 'opener', onClick: () => (open.value = true) }, '打开'), open.value ? dialog() : null]),
  })
  const w = mount(Page, { attachTo: document.body })
  return { w, open }
}

function tab(shift = false) {
  const target = document.activeElement ?? document.body
  const e = new KeyboardEvent('keydown', { key: 'Tab', shiftKey: shift, bubbles: true, cancelable: true })
  target.dispatchEvent(e)
  return e.defaultPrevented
}

const authForm = { mode: 'register' as const, username: '', password: '', confirmPassword: '', error: '', busy: false }

describe('dialog focus', () => {
  it.each([
    ['the register dialog focuses its first field', () => h(AuthDialog, { open: true, form: authForm }), 'input[name=username]'],
    [
      'a confirmation without fields focuses its primary button',
      () => h(ConfirmDialog, { open: true, title: 't', text: 'x', confirmLabel: '确认退出', titleId: 't1' }),
      '.btn-primary',
    ],
  ])('%s, keeps Tab inside and gives focus back on close', async (_what, dialog, first) => {
    const { w, open } = harness(dialog)
    const opener = w.find('.opener').element as HTMLButtonElement
    opener.focus()
    open.value = true
    await settle()
    const modal = document.querySelector('[aria-modal="true"]')!
    expect(document.activeElement).toBe(document.querySelector(first))

    // Tab from the last control wraps to the first, Shift+Tab from the first to the last.
    const controls = Array.from(modal.querySelectorAll<HTMLElement>('input, button:not([disabled])'))
    controls[controls.length - 1].focus()
    expect(tab()).toBe(true)
    expect(modal.contains(document.activeElement)).toBe(true)
    expect(document.activeElement).toBe(controls[0])
    expect(tab(true)).toBe(true)
    expect(document.activeElement).toBe(controls[controls.length - 1])
    // Focus that has left the dialog is brought back in by Tab.
    opener.focus()
    tab()
    expect(modal.contains(document.activeElement)).toBe(true)

    open.value = false
    await settle()
    expect(document.activeElement).toBe(opener)
    w.unmount()
  })
})
