// @vitest-environment happy-dom
import { mount } from '@vue/test-utils'
import { describe, expect, it, vi } from 'vitest'

vi.mock('../shell', () => ({ getAppVersion: vi.fn(async () => '1.0.0') }))

import AboutPage from './AboutPage.vue'
import { configuredMakerUrl } from './about'

describe('about page', () => {
  it('shows no web address when none is configured', () => {
    const w = mount(AboutPage)
    expect(w.find('.about-site').exists()).toBe(false)
    expect(w.text()).not.toContain('example.com')
  })

  it.each([
    ['https://moravel.cn/', 'https://moravel.cn/'],
    ['  http://a.b  ', 'http://a.b'],
    ['', ''],
    [undefined, ''],
    ['javascript:alert(1)', ''],
    ['moravel.cn', ''],
  ])('a configured %s gives %s', (value, url) => {
    expect(configuredMakerUrl(value)).toBe(url)
  })
})
