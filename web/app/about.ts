// Texts and the address copy of the about page.

/** A configured http(s) address, else "" (the about page then shows no address). */
export function configuredMakerUrl(value: unknown): string {
  const text = typeof value === 'string' ? value.trim() : ''
  return /^https?:\/\/[^\s/]+/i.test(text) ? text : ''
}

/** The maker's web address, configured at build time through VITE_MAKER_URL; "" when none is. */
export const MAKER_URL = configuredMakerUrl(import.meta.env?.VITE_MAKER_URL)

export const ABOUT_TAGS = ['纯本地', '多维度去重', '智能精准搜索', '不动原文件', '一键备份'] as const

export const ABOUT_SECTIONS: { title: string; items: { title: string; text: string }[] }[] = [
  {
    title: '它能帮您做什么',
    items: [
      { title: '收进来', text: '选文件、选整个文件夹。同一张照片只会收一次；您电脑里的原文件不搬走、不改名、不删除。' },
      { title: '分相册', text: '想分几本就分几本。同一张照片可以同时放进几本相册，之后随时改名、换个封面，或者把照片搬到别的相册里。' },
      { title: '写备注', text: '日期、地点、人物、事件，写给照片本身。几十上百张可以一次写好；常写的那套存成模板，下次点一下就能填上。' },
      { title: '找得到', text: '一个搜索框搜整个匣子，人物、地点、年份连在一起输也认。再按相册、人物、地点、年份叠着筛，越筛越准。' },
      { title: '轻量工具', text: '裁剪、打码、画笔、写字、拼图，便捷快速出图。' },
      { title: '打印与带走', text: '选中照片直接打开系统的打印窗口；想留底就打成一个备份包，换新电脑时导回来，照片、相册、备注都还在。' },
    ],
  },
  {
    title: '隐私与账号',
    items: [
      { title: '照片不出这台电脑', text: '拔掉网线也照常看、照常改：我们没有服务器，也没有云端账号，您的东西从来不经过我们。就算想传，也没有地方可传。' },
      { title: '一台电脑，各管各的照片', text: '家里人轮流用同一台电脑也没问题：每人一个账号，谁登录，看到的就是谁自己的照片、相册和备注。换人登录、退出登录，别人的东西不会被删掉，也不会被改动。' },
    ],
  },
  {
    title: '我们不做这些',
    items: [
      { title: '云同步', text: '照片不会为了「方便」先经过别人的服务器。' },
      { title: '后台自动备份', text: '什么时候备份、备份到哪儿，由您点一下决定，我们不擅自替您做主。' },
      { title: '找回密码', text: '没有服务器，就没有找回的路。密码丢了，我们也帮不上忙，请记牢。' },
      { title: '动您的原文件', text: '收照片、看照片、分相册，对您电脑里的文件全是只读：不移动、不改名、不删除。' },
    ],
  },
]

export function urlWithoutScheme(url: string): string {
  return url.replace(/^[a-z][a-z0-9+.-]*:\/\//i, '')
}

/** Copies the address: the clipboard interface first, the document's copy command as fallback. */
export async function copyMakerUrl(url: string, doc: Document = document): Promise<boolean> {
  const clip = (globalThis.navigator as Navigator | undefined)?.clipboard
  if (clip && typeof clip.writeText === 'function') {
    try {
      await clip.writeText(url)
      return true
    } catch (e) {
      console.warn('剪贴板接口不可用，改用 execCommand', e)
    }
  }
  const area = doc.createElement('textarea')
  area.value = url
  area.readOnly = true
  area.style.position = 'fixed'
  area.style.top = '-1000px'
  area.style.left = '0'
  area.style.opacity = '0'
  doc.body.appendChild(area)
  try {
    area.select()
    return doc.execCommand('copy')
  } catch (e) {
    console.warn('复制官网地址失败', e)
    return false
  } finally {
    area.remove()
  }
}
