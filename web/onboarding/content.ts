// The welcome guide's pages and the onboarding tour's steps.

export interface WelcomeItem {
  label: string
  text: string
}

export interface WelcomePage {
  title: string
  tagline?: string
  description?: string
  items?: WelcomeItem[]
  note?: string
}

export const WELCOME_PAGES: readonly WelcomePage[] = [
  {
    title: '把电脑里的照片，收进一个匣子',
    description:
      'Moravel图册管理不替您保管照片，它整理您电脑里已经有的照片：分相册、写备注、找得到、顺手修一修，需要时打印或导出。',
    note: '照片还是原来那些文件。我们只读不改：不搬走、不改名、不删您的文件。',
  },
  {
    title: '先把话说清楚',
    tagline: '一切为了隐私',
    items: [
      { label: '不上传', text: '我们没有服务器，也没有云端账号，照片不会离开这台电脑；断网也照常看、照常改。' },
      { label: '不自动备份', text: '什么时候备份、备份到哪儿，都由您点一下决定，不会在后台自己跑。' },
      { label: '不同步', text: '换电脑不用手动拷文件夹：打包成一个备份，到新电脑上导回来就行。' },
    ],
    note: '我们宁愿现在说清楚，也不想您换电脑那天才发现。',
  },
  {
    title: '您的照片，随时可以拿走',
    description:
      '照片、相册和备注都记在这台电脑上。第一次打开时，软件会先请您选一个图库文件夹，原图副本就存在那里；想换电脑，打开右上角【账号设置 → 数据与迁移】，点「一键备份」把整个匣子打包到一个文件夹，到新电脑上再点「导入备份」，接着用就行。',
    note: '备份文件夹里装的是原图副本，请放在您自己信得过的硬盘或 U 盘上。',
  },
  {
    title: '一台电脑，可以几个人轮流用',
    description:
      '家里人或同事共用一台电脑也行：每人用自己的用户名和密码登录，登录后看到的只有自己的照片、相册和备注。换人登录、退出登录，谁的东西都不会被删掉，也不会被改动。',
    note: '账号就在右上角的【账号设置】里：切换账号、退出登录都不会删掉任何人的照片。这些账号只记在这台电脑上，不是云端会员，也不是密码保险箱。',
  },
]

export interface TourStep {
  target: string
  title: string
  description: string
}

export const TOUR_STEPS: readonly TourStep[] = [
  {
    target: '.nav-menu .nav-item:nth-child(2)',
    title: '照片备注',
    description:
      '双击照片看大图，右边面板能写日期、地点、人物和事件。先勾好几张，一次就能全部写好；常写的那套可以存成模板，下次点一下就填上。',
  },
  {
    target: '.nav-menu .nav-item:nth-child(3)',
    title: '图像处理',
    description: '裁剪、打码、画笔、写字、拼图都在这儿，全程在您自己的电脑上做。改完要点「导出」才算真保存，之前只是暂存。',
  },
  {
    target: '.search-input-box',
    title: '一个框搜全库',
    description: '把人物、地点、年份连在一起输，比如「小王2026旅游」，中间不打空格也能找出来。',
  },
  {
    target: '.filter-btn',
    title: '筛得更细',
    description: '按相册、人物、地点、年份挑条件，几个条件能叠在一起用，越挑范围越小。',
  },
  {
    target: '.header-import',
    title: '导入照片',
    description: '点这里选文件或整个文件夹。同一张照片只收一次；您电脑里的原文件不会被改动。',
  },
  {
    target: '.nav-theme',
    title: '换个深浅',
    description: '点一下在浅色和深色之间切换，喜欢哪种用哪种，选过的会被记住。',
  },
  {
    target: '.uc-trigger',
    title: '备份与换电脑',
    description:
      '右上角是账号设置：改密码、看占了多少地方、一键备份、导入备份、清理没用的副本都在这里。也能在这里换个人登录——每个账号只看得到自己的照片和备注。',
  },
]
