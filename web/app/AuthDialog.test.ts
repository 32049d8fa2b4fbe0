// @vitest-environment happy-dom
import { mount } from '@vue/test-utils'
import { describe, expect, it } from 'vitest'
import AuthDialog from './AuthDialog.vue'

function form(mode: 'login' | 'register', extra = {}) {
  return { mode, username: '', password: '', confirmPassword: '', error: '', busy: false, ...extra }
}

describe('log-in dialog', () => {
  it.each([
    ['login', '登录', '登录', 'current-password', false],
    ['register', '注册', '注册并进入', 'new-password', true],
  ] as const)('%s mode: title, button, password autocomplete and confirmation field', (mode, title, submit, autocomplete, confirm) => {
    const w = mount(AuthDialog, { props: { open: true, form: form(mode) } })
    expect(w.find('h2').text()).toBe(title)
    expect(w.find('.auth-submit').text()).toBe(submit)
    expect(w.find('input[name=password]').attributes('autocomplete')).toBe(autocomplete)
    expect(w.find('input[name=confirmPassword]').exists()).toBe(confirm)
  })

  it('shows "请稍候…" and is disabled while busy; shows the error line', () => {
    const w = mount(AuthDialog, { props: { open: true, form: form('login', { busy: true, error: '密码错误，请重试' }) } })
    expect(w.find('.auth-submit').text()).toBe('请稍候…')
    expect(w.find('.auth-submit').attributes('disabled')).toBeDefined()
    expect(w.find('[role=alert]').text()).toBe('密码错误，请重试')
  })

  it('trims the user name as typed and reports each field', async () => {
    const w = mount(AuthDialog, { props: { open: true, form: form('register') } })
    await w.find('input[name=username]').setValue('  Alice ')
    await w.find('input[name=password]').setValue(' abc123 ')
    expect(w.emitted('input')).toEqual([
      ['username', 'Alice'],
      ['password', ' abc123 '],
    ])
  })

  it.each([
    ['an Enter that confirms an input-method candidate', { isComposing: true }, true],
    ['an Enter with key code 229', { keyCode: 229 }, true],
    ['a plain Enter', {}, false],
  ])('%s: default prevented = %s', async (_label, init, prevented) => {
    const w = mount(AuthDialog, { props: { open: true, form: form('login') }, attachTo: document.body })
    const input = w.find('input[name=username]').element
    const ev = new KeyboardEvent('keydown', { key: 'Enter', cancelable: true, bubbles: true, ...init })
    if ('keyCode' in init) Object.defineProperty(ev, 'keyCode', { value: init.keyCode })
    input.dispatchEvent(ev)
    expect(ev.defaultPrevented).toBe(prevented)
    w.unmount()
  })
})
