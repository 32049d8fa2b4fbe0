// @vitest-environment happy-dom
import { flushPromises, mount } from '@vue/test-utils'
import { defineComponent, h } from 'vue'
import { describe, expect, it, vi } from 'vitest'

vi.mock('../shell', () => ({
  ackCloseRequest: vi.fn(),
  quitApp: vi.fn(),
  invoke: vi.fn(),
}))

import ExitDialog from './ExitDialog.vue'
import { useExitFlow, type ExitFlowOptions } from './exitFlow'

function mountExit(opts: ExitFlowOptions, importing = false) {
  let flow!: ReturnType<typeof useExitFlow>
  const Harness = defineComponent({
    setup() {
      flow = useExitFlow(opts)
      return () =>
        h(ExitDialog, {
          open: flow.exitDialogOpen.value,
          busy: flow.quitInProgress.value,
          importing,
          unsaved: flow.unsaved.value,
          onCancel: flow.cancelExit,
          onConfirm: flow.confirmQuit,
        })
    },
  })
  const wrapper = mount(Harness)
  return { wrapper, flow: () => flow }
}

function button(wrapper: ReturnType<typeof mount>, text: string) {
  const b = wrapper.findAll('button').find((x) => x.text() === text)
  if (!b) throw new Error('no button ' + text)
  return b
}

describe('exit dialog', () => {
  it('acknowledges each request at once; "取消" keeps the program running and a new request asks again', async () => {
    const ack = vi.fn().mockResolvedValue(null)
    const quit = vi.fn().mockResolvedValue(null)
    const { wrapper, flow } = mountExit({ ack, quit })
    expect(wrapper.find('[role=dialog]').exists()).toBe(false)

    flow().onExitRequested(1)
    await flushPromises()
    expect(ack).toHaveBeenCalledWith(1)
    expect(wrapper.text()).toContain('退出Moravel图册管理')
    expect(wrapper.text()).toContain('您确定要退出软件吗？照片和备注都已经存在这台电脑上，下次打开还在。')

    await button(wrapper, '取消').trigger('click')
    expect(wrapper.find('[role=dialog]').exists()).toBe(false)
    expect(quit).not.toHaveBeenCalled()

    flow().onExitRequested(2)
    await flushPromises()
    expect(ack).toHaveBeenLastCalledWith(2)
    expect(wrapper.find('[role=dialog]').exists()).toBe(true)
  })

  it('"确认退出" clicked twice quits once, after closing the slideshow', async () => {
    let finishQuit!: () => void
    const quit = vi.fn(() => new Promise<void>((r) => (finishQuit = r)))
    const beforeQuit = vi.fn()
    const { wrapper, flow } = mountExit({ ack: vi.fn().mockResolvedValue(null), quit, beforeQuit })
    flow().onExitRequested(1)
    await flushPromises()
    const confirm = button(wrapper, '确认退出')
    await confirm.trigger('click')
    flow().confirmQuit()
    await flushPromises()
    expect(beforeQuit).toHaveBeenCalledTimes(1)
    expect(quit).toHaveBeenCalledTimes(1)
    expect(wrapper.find('[role=dialog]').exists()).toBe(false)
    finishQuit()
  })

  it('a failed acknowledgement is only logged and the dialog stays', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const { wrapper, flow } = mountExit({ ack: vi.fn().mockRejectedValue(new Error('gone')), quit: vi.fn() })
    flow().onExitRequested(3)
    await flushPromises()
    expect(warn).toHaveBeenCalledWith('关闭请求回执失败', expect.any(Error))
    expect(wrapper.find('[role=dialog]').exists()).toBe(true)
    warn.mockRestore()
  })

  it.each([
    ['destroying the window works', true, 0],
    ['destroying fails too, the page closes itself', false, 1],
  ])('when quitting fails: %s, and the button is armed again', async (_label, destroyOk, closes) => {
    const err = vi.spyOn(console, 'error').mockImplementation(() => {})
    const destroyWindow = vi.fn().mockResolvedValue(destroyOk ? { ok: true, value: null } : { ok: false, code: 'failed', message: 'no' })
    const closePage = vi.fn()
    const quit = vi.fn().mockRejectedValue(new Error('host gone'))
    const { flow } = mountExit({ ack: vi.fn().mockResolvedValue(null), quit, destroyWindow, closePage })
    await flow().confirmQuit()
    expect(destroyWindow).toHaveBeenCalledTimes(1)
    expect(closePage).toHaveBeenCalledTimes(closes)
    expect(flow().quitInProgress.value).toBe(false)
    await flow().confirmQuit()
    expect(quit).toHaveBeenCalledTimes(2)
    err.mockRestore()
  })

  it('while an import runs, says so and quits only after the import has stored its finished photos', async () => {
    let finishImport!: () => void
    const settleBeforeQuit = vi.fn(() => new Promise<void>((r) => (finishImport = r)))
    const quit = vi.fn().mockResolvedValue(null)
    const { wrapper, flow } = mountExit({ ack: vi.fn().mockResolvedValue(null), quit, settleBeforeQuit }, true)
    flow().onExitRequested(1)
    await flushPromises()
    expect(wrapper.text()).toContain('正在导入的照片会先存好已完成的部分再退出')
    await button(wrapper, '确认退出').trigger('click')
    await flushPromises()
    expect(settleBeforeQuit).toHaveBeenCalledTimes(1)
    expect(quit).not.toHaveBeenCalled()
    finishImport()
    await flushPromises()
    expect(quit).toHaveBeenCalledTimes(1)
  })
  it.each([
    ['quits once the views have written what they keep', false],
    ['quits after the limit when a view never finishes writing', true],
  ])('%s', async (_label, hangs) => {
    vi.useFakeTimers()
    try {
      let written!: () => void
      const keepBeforeQuit = vi.fn(() => new Promise<void>((r) => (written = r)))
      const quit = vi.fn().mockResolvedValue(null)
      const { flow } = mountExit({ ack: vi.fn().mockResolvedValue(null), quit, keepBeforeQuit, keepLimitMs: 2000 })
      const quitting = flow().confirmQuit()
      await vi.advanceTimersByTimeAsync(1999)
      expect(keepBeforeQuit).toHaveBeenCalledTimes(1)
      expect(quit).not.toHaveBeenCalled()
      if (hangs) await vi.advanceTimersByTimeAsync(1)
      else written()
      await quitting
      expect(quit).toHaveBeenCalledTimes(1)
    } finally {
      vi.useRealTimers()
    }
  })

  it('when the workshop could not write its state, says so before quitting; "返回" stays, "仍然退出" quits', async () => {
    const keepBeforeQuit = vi.fn().mockResolvedValue(['workshop'])
    const quit = vi.fn().mockResolvedValue(null)
    const { wrapper, flow } = mountExit({ ack: vi.fn().mockResolvedValue(null), quit, keepBeforeQuit })
    const warning = '图像处理的编辑现场没有保存成功，现在退出的话，下次打开时无法恢复最近的改动。'

    flow().onExitRequested(1)
    await flushPromises()
    await button(wrapper, '确认退出').trigger('click')
    await flushPromises()
    expect(quit).not.toHaveBeenCalled()
    expect(wrapper.text()).toContain(warning)
    expect(wrapper.text()).not.toContain('照片和备注都已经存在这台电脑上')

    await button(wrapper, '返回').trigger('click')
    expect(wrapper.find('[role=dialog]').exists()).toBe(false)
    expect(quit).not.toHaveBeenCalled()

    // Asked again: the state is written again, and it fails again.
    flow().onExitRequested(2)
    await flushPromises()
    expect(wrapper.text()).toContain('您确定要退出软件吗？')
    await button(wrapper, '确认退出').trigger('click')
    await flushPromises()
    expect(keepBeforeQuit).toHaveBeenCalledTimes(2)
    expect(wrapper.text()).toContain(warning)

    await button(wrapper, '仍然退出').trigger('click')
    await flushPromises()
    expect(keepBeforeQuit).toHaveBeenCalledTimes(2)
    expect(quit).toHaveBeenCalledTimes(1)
  })

  it('quits at once when every view wrote its state', async () => {
    const quit = vi.fn().mockResolvedValue(null)
    const { flow } = mountExit({ ack: vi.fn().mockResolvedValue(null), quit, keepBeforeQuit: vi.fn().mockResolvedValue([]) })
    await flow().confirmQuit()
    expect(quit).toHaveBeenCalledTimes(1)
    expect(flow().exitDialogOpen.value).toBe(false)
  })
})
