#!/usr/bin/env node
// Copies the Ma Shan Zheng handwriting font from @fontsource/ma-shan-zheng
// into web/public/fonts. The package ships the Chinese glyphs both as ~90
// unicode-range slices and as one "chinese-simplified" file; the page embeds
// the single file so it needs one request and one @font-face rule.
// Run after `npm ci` when the package version changes; the results are committed.
import { copyFileSync, mkdirSync, statSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'

const root = join(dirname(fileURLToPath(import.meta.url)), '..')
const pkg = join(root, 'node_modules', '@fontsource', 'ma-shan-zheng')
const out = join(root, 'web', 'public', 'fonts')

const copies = [
  ['files/ma-shan-zheng-chinese-simplified-400-normal.woff2', 'MaShanZheng-CJK.woff2'],
  ['files/ma-shan-zheng-latin-400-normal.woff2', 'MaShanZheng-Latin.woff2'],
  ['LICENSE', 'OFL-MaShanZheng.txt'],
]

mkdirSync(out, { recursive: true })
for (const [from, to] of copies) {
  const src = join(pkg, from)
  const dst = join(out, to)
  copyFileSync(src, dst)
  console.log(`${to}: ${statSync(dst).size} bytes`)
}
