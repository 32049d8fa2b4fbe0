import { describe, expect, it, vi, afterEach } from 'vitest'
import { scanImageFolders, type ScanDirEntry, type ScanStat } from './folderScan'
import { baseNameOf, compareEntryNames, folderVisitKey, imageMimeFromPath, joinPath } from './pathHelpers'

vi.mock('../shell', () => ({
  readDir: vi.fn(async () => {
    throw new Error('unexpected host call')
  }),
  stat: vi.fn(async () => {
    throw new Error('unexpected host call')
  }),
}))

// A small in-memory file system: folders, files, named pipes and symbolic links.
type Node =
  | { kind: 'dir'; children: Record<string, Node>; ino: number }
  | { kind: 'file'; ino: number }
  | { kind: 'fifo'; ino: number }
  | { kind: 'link'; target: string; ino: number }

let nextIno = 1
const dir = (children: Record<string, Node> = {}): Node => ({ kind: 'dir', children, ino: nextIno++ })
const file = (): Node => ({ kind: 'file', ino: nextIno++ })
const fifo = (): Node => ({ kind: 'fifo', ino: nextIno++ })
const link = (target: string): Node => ({ kind: 'link', target, ino: nextIno++ })

function fakeFs(root: Node) {
  const resolve = (path: string, depth = 0): Node => {
    if (depth > 40) throw new Error('ELOOP')
    let node = root
    for (const part of path.split('/').filter(Boolean)) {
      if (node.kind === 'link') node = resolve(node.target, depth + 1)
      if (node.kind !== 'dir' || !node.children[part]) throw new Error(`ENOENT ${path}`)
      node = node.children[part]
    }
    return node.kind === 'link' ? resolve(node.target, depth + 1) : node
  }
  const readDir = vi.fn(async (path: string): Promise<ScanDirEntry[]> => {
    const node = resolve(path)
    if (node.kind !== 'dir') throw new Error(`ENOTDIR ${path}`)
    return Object.entries(node.children).map(([name, child]) => ({
      name,
      isFile: child.kind === 'file',
      isDirectory: child.kind === 'dir',
      isSymlink: child.kind === 'link',
    }))
  })
  const stat = vi.fn(async (path: string): Promise<ScanStat> => {
    const node = resolve(path)
    return { isFile: node.kind === 'file', isDirectory: node.kind === 'dir', dev: 1, ino: node.ino }
  })
  return { readDir, stat }
}

function manyImages(count: number): Record<string, Node> {
  const children: Record<string, Node> = {}
  for (let i = 1; i <= count; i += 1) children[`p${i}.jpg`] = file()
  return children
}

afterEach(() => vi.restoreAllMocks())

describe('scanImageFolders', () => {
  it('lists the images of a folder before its sub-folders, in natural name order', async () => {
    const fs = fakeFs(
      dir({
        pics: dir({
          c: dir({ 'a.jpg': file() }),
          'b.jpg': file(),
          'img10.jpg': file(),
          'IMG2.jpg': file(),
          'img1.jpg': file(),
          'notes.txt': file(),
          'UPPER.JPG': file(),
          a: dir({ 'z.png': file(), deep: dir({ 'y.gif': file() }) }),
        }),
      }),
    )
    const result = await scanImageFolders('/pics', fs)
    expect(result.paths).toEqual([
      '/pics/b.jpg',
      '/pics/img1.jpg',
      '/pics/IMG2.jpg',
      '/pics/img10.jpg',
      '/pics/UPPER.JPG',
      '/pics/a/z.png',
      '/pics/a/deep/y.gif',
      '/pics/c/a.jpg',
    ])
    expect(result).toMatchObject({ truncated: false, unreadableFolders: 0, emptyFolders: 0 })
  })

  it.each([
    { count: 1999, paths: 1999, truncated: false },
    { count: 2000, paths: 2000, truncated: false },
    { count: 2001, paths: 2000, truncated: true },
  ])('stops at the file limit: $count images', async ({ count, paths, truncated }) => {
    const fs = fakeFs(dir({ big: dir(manyImages(count)) }))
    const result = await scanImageFolders('/big', fs)
    expect(result.paths).toHaveLength(paths)
    expect(result.truncated).toBe(truncated)
  })

  it('keeps a backslash in folder and file names as part of the name', async () => {
    const fs = fakeFs(dir({ top: dir({ 'back\\slash dir': dir({ 'back\\slash.jpg': file() }), 'a\\b.png': file() }) }))
    const result = await scanImageFolders('/top', fs)
    expect(result.paths).toEqual(['/top/a\\b.png', '/top/back\\slash dir/back\\slash.jpg'])
    expect(result.unreadableFolders).toBe(0)
  })

  it('notices the limit in a sub-folder and stops the whole scan', async () => {
    const fs = fakeFs(dir({ top: dir({ a: dir(manyImages(3)), b: dir(manyImages(3)) }) }))
    const result = await scanImageFolders(['/top', '/elsewhere'], { ...fs, maxFiles: 4 })
    expect(result.paths).toEqual(['/top/a/p1.jpg', '/top/a/p2.jpg', '/top/a/p3.jpg', '/top/b/p1.jpg'])
    expect(result.truncated).toBe(true)
    expect(fs.readDir).not.toHaveBeenCalledWith('/elsewhere')
  })

  it('reads a folder reached through links only once, so link loops end', async () => {
    const fs = fakeFs(
      dir({
        root: dir({
          'a.jpg': file(),
          sub: dir({ 'b.jpg': file(), up: link('/root'), self: link('/root/sub') }),
          again: link('/root/sub'),
        }),
      }),
    )
    const result = await scanImageFolders(['/root', '/root/', '/root/again'], fs)
    // "again" sorts before "sub", so the folder is read under the link's name
    expect(result.paths).toEqual(['/root/a.jpg', '/root/again/b.jpg'])
    // the repeated arguments are skipped, not counted as empty folders
    expect(result).toMatchObject({ emptyFolders: 0, unreadableFolders: 0, truncated: false })
  })

  it('skips a named pipe with an image name and keeps links to real image files', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const fs = fakeFs(
      dir({
        d: dir({ 'x.jpg': fifo(), 'real.png': file(), 'alias.jpg': link('/d/real.png'), 'pipe-alias.jpg': link('/d/x.jpg') }),
      }),
    )
    const result = await scanImageFolders('/d', fs)
    expect(result.paths).toEqual(['/d/alias.jpg', '/d/real.png'])
    expect(fs.readDir.mock.calls.map((c) => c[0])).toEqual(['/d'])
    // links to files are tried as folders silently
    expect(warn).not.toHaveBeenCalled()
  })

  it('reads level 32 below the chosen folder and skips level 33 with a warning', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    // the folder at level n holds in<n>.jpg and the folder of level n + 1
    let node = dir({ 'in33.jpg': file() })
    for (let level = 32; level >= 0; level -= 1) node = dir({ [`l${level + 1}`]: node, [`in${level}.jpg`]: file() })
    const fs = fakeFs(dir({ top: node }))
    const result = await scanImageFolders('/top', fs)
    expect(result.paths).toHaveLength(33)
    expect(result.paths[32]).toMatch(/\/l32\/in32\.jpg$/)
    expect(result.paths.some((p) => p.endsWith('in33.jpg'))).toBe(false)
    expect(warn).toHaveBeenCalledWith('[folderScan] 超过最大扫描深度，已跳过：', expect.stringMatching(/\/l32\/l33$/))
  })

  it.each([
    { name: 'an unreadable folder', roots: ['/missing'], unreadableFolders: 1, emptyFolders: 0 },
    { name: 'a folder without images', roots: ['/empty'], unreadableFolders: 0, emptyFolders: 1 },
    { name: 'blank and non-text arguments', roots: ['  ', 7, null], unreadableFolders: 0, emptyFolders: 0 },
    { name: 'an image path given directly', roots: ['/chosen/one.JPEG'], unreadableFolders: 0, emptyFolders: 0 },
  ])('counts $name', async ({ roots, unreadableFolders, emptyFolders }) => {
    const fs = fakeFs(dir({ empty: dir({ 'readme.txt': file(), inner: dir() }) }))
    const result = await scanImageFolders(roots, fs)
    expect(result).toMatchObject({ unreadableFolders, emptyFolders, truncated: false })
  })

  it('logs an unreadable sub-folder and goes on', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const fs = fakeFs(dir({ top: dir({ locked: dir({ 'a.jpg': file() }), open: dir({ 'b.jpg': file() }) }) }))
    const readDir = vi.fn(async (path: string) => {
      if (path === '/top/locked') throw new Error('EACCES')
      return fs.readDir(path)
    })
    const result = await scanImageFolders('/top', { readDir, stat: fs.stat })
    expect(result.paths).toEqual(['/top/open/b.jpg'])
    expect(warn).toHaveBeenCalledWith('[folderScan] 读取子文件夹失败，已跳过：', '/top/locked', expect.any(Error))
  })
})

describe('path helpers', () => {
  it.each([
    ['', 'a.jpg', 'a.jpg'],
    ['/home/u', 'a.jpg', '/home/u/a.jpg'],
    ['/home/u/', 'a.jpg', '/home/u/a.jpg'],
    // on Linux a backslash is part of a name, not a separator
    ['/home/u/back\\slash dir', 'a.jpg', '/home/u/back\\slash dir/a.jpg'],
    ['/home/u/dir\\', 'a.jpg', '/home/u/dir\\/a.jpg'],
  ])('joinPath(%j, %j) = %j', (folder, name, joined) => {
    expect(joinPath(folder, name)).toBe(joined)
  })

  it.each([
    ['a.PNG', 'image/png'],
    ['a.webp', 'image/webp'],
    ['a.Gif', 'image/gif'],
    ['a.bmp', 'image/bmp'],
    ['a.jpeg', 'image/jpeg'],
    ['noext', 'image/jpeg'],
  ])('imageMimeFromPath(%j) = %j', (path, mime) => {
    expect(imageMimeFromPath(path)).toBe(mime)
  })

  it.each([
    ['/a/b/', '/a/b'],
    ['/', '/'],
    ['/a/Pics//', '/a/Pics'],
    ['/a/Back\\Slash\\', '/a/Back\\Slash\\'],
  ])('folderVisitKey(%j) = %j', (path, key) => {
    expect(folderVisitKey(path)).toBe(key)
  })

  it.each([
    ['/p/back\\slash.jpg', 'back\\slash.jpg'],
    ['/p/back\\slash dir/a.jpg', 'a.jpg'],
    ['back\\slash.jpg', 'back\\slash.jpg'],
    ['C:\\p\\b.png', 'C:\\p\\b.png'],
    ['/p/', 'image'],
  ])('baseNameOf(%j) = %j', (path, name) => {
    expect(baseNameOf(path)).toBe(name)
  })

  it('sorts entry names naturally and without regard to case', () => {
    const names = ['img10.jpg', 'IMG2.jpg', 'img1.jpg'].map((name) => ({ name }))
    expect(names.sort(compareEntryNames).map((e) => e.name)).toEqual(['img1.jpg', 'IMG2.jpg', 'img10.jpg'])
  })
})
