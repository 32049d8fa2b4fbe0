// The page's folders and the arrows allowed between them, read from the import
// statements of every source file. A new arrow must be added to the table; a
// table with a cycle fails too, so the folders stay layered.
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs'
import { dirname, join, relative, resolve, sep } from 'node:path'
import { describe, expect, it } from 'vitest'

const WEB = resolve(__dirname)

/** Which folders each folder may import from ("main" is the page's entry files in web/ itself). */
const ALLOWED: Record<string, readonly string[]> = {
  main: ['app', 'gate', 'photos', 'ui', 'styles'],
  app: ['frame', 'browse', 'import-export', 'notes', 'viewer', 'search', 'workshop', 'onboarding', 'print', 'user-centre', 'gate', 'photos', 'ui', 'store', 'shell'],
  gate: ['ui', 'store', 'shell'],
  browse: ['frame', 'photos', 'ui', 'store', 'shell'],
  'import-export': ['frame', 'photos', 'ui', 'store', 'shell'],
  viewer: ['frame', 'photos', 'ui', 'store', 'shell'],
  search: ['frame', 'photos', 'ui', 'store'],
  notes: ['frame', 'photos', 'ui', 'store', 'shell'],
  workshop: ['frame', 'import-export', 'photos', 'ui', 'store', 'shell'],
  onboarding: ['frame', 'ui'],
  print: ['store', 'shell'],
  'user-centre': ['maintenance', 'ui', 'store', 'shell'],
  maintenance: ['ui', 'store', 'shell'],
  photos: ['ui', 'store'],
  frame: ['store'],
  ui: ['shell'],
  store: ['shell'],
  shell: [],
  styles: [],
}

/** Files outside the page that a folder may read (the version from package.json). */
const OUTSIDE_ALLOWED = new Set(['app -> package.json'])

function sourceFiles(dir: string): string[] {
  const out: string[] = []
  for (const name of readdirSync(dir)) {
    if (name === 'public' || name === 'node_modules') continue
    const full = join(dir, name)
    if (statSync(full).isDirectory()) out.push(...sourceFiles(full))
    else if (/\.(ts|vue)$/.test(name)) out.push(full)
  }
  return out
}

const SPECIFIER = /(?:\bimport\s[^'"`;]*?\bfrom\s*|\bexport\s[^'"`;]*?\bfrom\s*|\bimport\s*\(?\s*|\bvi\.mock\(\s*)['"](\.{1,2}\/[^'"]+)['"]/g

function folderOf(path: string): string {
  const rel = relative(WEB, path)
  if (rel.startsWith('..')) return relative(resolve(WEB, '..'), path)
  const parts = rel.split(sep)
  if (parts.length > 1) return parts[0]
  return existsSync(path) && statSync(path).isDirectory() ? parts[0] : 'main'
}

const isTest = (file: string) => /\.test\.ts$/.test(file) || file.split(sep).includes('testing')

interface Arrow {
  file: string
  spec: string
  from: string
  to: string
  target: string
}

function arrows(): Arrow[] {
  const out: Arrow[] = []
  for (const file of sourceFiles(WEB)) {
    const text = readFileSync(file, 'utf8')
    for (const m of text.matchAll(SPECIFIER)) {
      const target = resolve(dirname(file), m[1])
      out.push({ file: relative(WEB, file), spec: m[1], from: folderOf(file), to: folderOf(target), target })
    }
  }
  return out
}

function findCycle(graph: Record<string, readonly string[]>): string[] | null {
  const state = new Map<string, 'open' | 'done'>()
  const path: string[] = []
  const visit = (node: string): string[] | null => {
    if (state.get(node) === 'done') return null
    if (state.get(node) === 'open') return [...path.slice(path.indexOf(node)), node]
    state.set(node, 'open')
    path.push(node)
    for (const next of graph[node] ?? []) {
      const cycle = visit(next)
      if (cycle) return cycle
    }
    path.pop()
    state.set(node, 'done')
    return null
  }
  for (const node of Object.keys(graph)) {
    const cycle = visit(node)
    if (cycle) return cycle
  }
  return null
}

/** Lines of the page's source that match `pattern`, as "file:line: text" (files under `except` left out). */
function linesMatching(pattern: RegExp, except: (file: string) => boolean = () => false): string[] {
  const out: string[] = []
  for (const file of sourceFiles(WEB)) {
    const rel = relative(WEB, file)
    if (except(rel)) continue
    readFileSync(file, 'utf8')
      .split('\n')
      .forEach((line, i) => {
        if (pattern.test(line)) out.push(`${rel}:${i + 1}: ${line.trim()}`)
      })
  }
  return out
}

describe('page layout', () => {
  const all = arrows()

  it('reads the import statements of the page', () => {
    expect(all.length).toBeGreaterThan(100)
    expect(all.some((a) => a.from === 'app' && a.to === 'browse')).toBe(true)
  })

  it('the table of allowed arrows has no cycle', () => {
    expect(findCycle(ALLOWED)).toBeNull()
  })

  it('every import between folders follows an allowed arrow', () => {
    const wrong = all
      .filter((a) => a.from !== a.to)
      .filter((a) => !(ALLOWED[a.from] ?? []).includes(a.to) && !OUTSIDE_ALLOWED.has(`${a.from} -> ${a.to}`))
      .map((a) => `${a.file}: ${a.from} -> ${a.to} (${a.spec})`)
    expect(wrong).toEqual([])
  })

  it("code enters another folder only through that folder's index", () => {
    const wrong = all
      .filter((a) => a.from !== a.to && !isTest(a.file) && a.to in ALLOWED && a.to !== 'styles')
      .filter((a) => a.target !== join(WEB, a.to) && a.target !== join(WEB, a.to, 'index') && a.target !== join(WEB, a.to, 'index.ts'))
      .map((a) => `${a.file}: ${a.spec}`)
    expect(wrong).toEqual([])
  })

  // Features meet through the frame's typed seam: a feature subscribes to the
  // frame's events with its FeatureModule, and App asks a kept view through
  // its registered control, never by a method name that fails only at run time.
  it("no feature assigns into another feature's hooks", () => {
    const inFrame = (file: string) => file.split(sep)[0] === 'frame' || file === 'layout.test.ts'
    expect(linesMatching(/\.hooks\.\w+\s*=(?!=)/, inFrame)).toEqual([])
  })

  // The page runs only inside the desktop program: no second way for a job
  // that takes the host's absence into account.
  it('no code asks whether it runs inside the desktop program', () => {
    expect(linesMatching(/\b(isDesktopShell|hasNativePixels)\b/, (file) => file === 'layout.test.ts')).toEqual([])
  })

  it('no child component is called by a method name', () => {
    expect(linesMatching(/\.call\(\s*['"`]/, (file) => file === 'layout.test.ts')).toEqual([])
  })
})
