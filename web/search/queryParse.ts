// Reading a search query: dates written in many ways, clock times, numbers
// with units, and Chinese text without blanks split into words taken from the
// user's own notes and album names. Everything here is a pure function; the
// patterns are fixed, and user text is only compared with includes/startsWith.
import { cleanDateText, isDateLikeText, maskDateInput, parseDateText } from '../photos'

export type SearchTokenKind = 'date' | 'time' | 'quantity'

export interface SearchToken {
  text: string
  /** characters consumed */
  end: number
  kind: SearchTokenKind
}

export interface DatePrefix {
  complete: boolean
  text: string
}

export interface SplitOptions {
  /** the dictionary, longest words first */
  words?: readonly string[]
}

/** Longest run of unit-glued text appended to a quantity (3号 + 楼). */
export const QUANTITY_GLUE_MAX = 6

const PARTICLES = new Set(['在', '的', '于', '是', '和', '与', '及'])
const LEADING_PARTICLES = new Set(['在', '的', '于', '是'])

const MONTH_DAY_FOUR = /^(\d{2})(\d{2})$/
const MONTH_DAY_SPLIT = /^(\d{1,2})\s*[-/月]\s*(\d{1,2})\s*日?$/
const DATE_PREFIX = /^[0-9][0-9\-/.年月日]*/
const YEAR_THEN_PARTS = /^\d{4}[-/.年月]\d{0,2}(?:[-/.月]\d{0,2}日?)?$/
const TIME = /^\d{1,2}(?:[:：]\d{1,2}(?::\d{1,2})?|[点时時](?:\d{1,2}分?|半)?)/
const QUANTITY = /^\d{1,4}(?:单元|[号栋楼室层排座期元岁张个人台桌门床斤克米分秒点日天])/
const QUERY_SEPARATORS = /[\s,，、;；|。！!？?]+/

const isDigit = (ch: string | undefined) => !!ch && ch >= '0' && ch <= '9'
const isDigits = (text: string) => text.length > 0 && [...text].every(isDigit)
const pad2 = (n: number | string) => String(n).padStart(2, '0')

function onlyOf(text: string, set: ReadonlySet<string>): boolean {
  if (!text) return false
  for (const ch of text) if (!set.has(ch)) return false
  return true
}

// ---------------------------------------------------------------- date terms

/** "MM-DD" for a month and day (1225, 3月5日, 12/25), else null. */
export function monthDayOf(text: string): string | null {
  const t = String(text ?? '').trim()
  const m = MONTH_DAY_FOUR.exec(t) ?? MONTH_DAY_SPLIT.exec(t)
  if (!m) return null
  const month = Number(m[1])
  const day = Number(m[2])
  if (month < 1 || month > 12 || day < 1 || day > 31) return null
  return `${pad2(month)}-${pad2(day)}`
}

/** The first four characters are a year from 1800 to 2199. */
export function isYearLike(text: string): boolean {
  const head = String(text ?? '').slice(0, 4)
  if (head.length < 4 || !isDigits(head)) return false
  const year = Number(head)
  return year >= 1800 && year <= 2199
}

export function isDateTerm(term: string): boolean {
  const t = String(term ?? '').trim()
  if (!t) return false
  return (isYearLike(t) && isDateLikeText(t)) || monthDayOf(t) !== null
}

/** A date term in the canonical shape: 2024年3月 and 2024.3 give 2024-03, 2024 gives 2024. */
export function normaliseDateTerm(text: string): string {
  const t = String(text ?? '').trim()
  if (!t) return ''
  if (parseDateText(t)) return cleanDateText(t)
  if (!isDateLikeText(t)) return t
  const [year = '', month = '', day = ''] = maskDateInput(t).text.split('-')
  if (!year) return ''
  let out = year
  if (month) {
    out += '-' + pad2(month)
    if (day) out += '-' + pad2(day)
  }
  return out
}

/** Whether a photo's note date falls on or within a date term (already normalised photo date allowed). */
export function dateMatches(photoDate: string, term: string): boolean {
  return normalisedDateMatches(normaliseDateTerm(photoDate), term)
}

/** `dateMatches` for a photo date that went through `normaliseDateTerm` already. */
export function normalisedDateMatches(photoDate: string, term: string): boolean {
  if (!photoDate) return false
  const monthDay = monthDayOf(term)
  if (monthDay !== null) return photoDate.slice(5) === monthDay
  const t = normaliseDateTerm(term)
  if (!isDigits(photoDate.slice(0, 4)) || !isDigits(t.slice(0, 4))) return false
  return photoDate === t || photoDate.startsWith(t + '-')
}

// -------------------------------------------------------------------- tokens

export function readDatePrefix(prefix: string): DatePrefix | null {
  if (prefix.length < 4 || !isDigits(prefix.slice(0, 4))) return null
  if (parseDateText(prefix)) return { complete: true, text: cleanDateText(prefix) }
  const fourToEight = isDigits(prefix) && prefix.length <= 8
  if (fourToEight || YEAR_THEN_PARTS.test(prefix) || isDateLikeText(prefix)) return { complete: false, text: prefix }
  return null
}

/** Seven digits: year, two-digit month, one-digit day; else year, one-digit month, two-digit day. */
export function readSevenDigitDate(digits: string): string | null {
  if (digits.length !== 7 || !isDigits(digits)) return null
  const year = digits.slice(0, 4)
  const first = `${year}-${digits.slice(4, 6)}-${digits.slice(6)}`
  if (parseDateText(first)) return cleanDateText(first)
  const month = Number(digits.slice(4, 6))
  if (month >= 1 && month <= 12) return null
  const second = `${year}-${digits.slice(4, 5)}-${digits.slice(5)}`
  return parseDateText(second) ? cleanDateText(second) : null
}

export function readDateToken(rest: string): SearchToken | null {
  const m = DATE_PREFIX.exec(rest)
  if (!m) return null
  const prefix = m[0]
  if (monthDayOf(prefix) !== null) return { text: prefix, end: prefix.length, kind: 'date' }
  if (prefix.length < 4 || !isYearLike(prefix)) return null
  if (isDigits(prefix) && ![4, 6, 7, 8].includes(prefix.length)) return null
  if (!readDatePrefix(prefix)) return null
  const text = prefix.length === 7 && isDigits(prefix) ? readSevenDigitDate(prefix) : normaliseDateTerm(prefix)
  return text ? { text, end: prefix.length, kind: 'date' } : null
}

export function readTimeToken(rest: string): SearchToken | null {
  const m = TIME.exec(rest)
  return m ? { text: m[0], end: m[0].length, kind: 'time' } : null
}

export function readQuantityToken(rest: string): SearchToken | null {
  const m = QUANTITY.exec(rest)
  return m ? { text: m[0], end: m[0].length, kind: 'quantity' } : null
}

/** A date, time or quantity starting at `position`; none directly after a digit. */
export function readTokenAt(text: string, position: number): SearchToken | null {
  if (position > 0 && isDigit(text[position - 1])) return null
  const rest = text.slice(position)
  return readDateToken(rest) ?? readTimeToken(rest) ?? readQuantityToken(rest)
}

// --------------------------------------------------------------- dictionary

const wordIndexes = new WeakMap<readonly string[], Map<string, string[]>>()

/** The words by first character, in list order; built once per word list. */
function wordIndexOf(words: readonly string[]): Map<string, string[]> {
  let index = wordIndexes.get(words)
  if (!index) {
    index = new Map()
    for (const w of words) {
      if (!w) continue
      const bucket = index.get(w[0])
      if (bucket) bucket.push(w)
      else index.set(w[0], [w])
    }
    wordIndexes.set(words, index)
  }
  return index
}

/** Splits text without blanks at the longest dictionary words. */
export function segmentByDictionary(text: string, words: readonly string[]): string[] {
  const t = String(text ?? '').trim()
  if (!t) return []
  if (!words.length) return [t]
  const index = wordIndexOf(words)
  const lower = t.toLowerCase()
  const hay = lower.length === t.length ? lower : t
  const out: string[] = []
  let run = ''
  const flushRun = () => {
    if (run && !onlyOf(run, PARTICLES) && !(isDigits(run) && run.length < 4)) out.push(run)
    run = ''
  }
  for (let i = 0; i < t.length; ) {
    const left = hay.length - i
    const word = index.get(hay[i])?.find((w) => w.length <= left && hay.startsWith(w, i))
    if (word) {
      flushRun()
      out.push(t.slice(i, i + word.length))
      i += word.length
    } else {
      run += t[i]
      i++
    }
  }
  flushRun()
  return out
}

// ------------------------------------------------------------------ pieces

export function splitSearchPiece(piece: string, words: readonly string[] = []): string[] {
  const out: string[] = []
  let pending = ''
  let tokenSeen = false
  let lastKind: SearchTokenKind | null = null

  const flush = (tokenFollows: boolean) => {
    let t = pending.trim()
    pending = ''
    if (!t || onlyOf(t, PARTICLES)) return
    if (tokenSeen) {
      let i = 0
      while (i < t.length && LEADING_PARTICLES.has(t[i])) i++
      t = t.slice(i)
    }
    if (tokenFollows) {
      let j = t.length
      while (j > 0 && PARTICLES.has(t[j - 1])) j--
      t = t.slice(0, j)
    }
    t = t.trim()
    if (!t) return
    if (tokenSeen && lastKind === 'quantity' && t.length <= QUANTITY_GLUE_MAX && out.length) {
      out[out.length - 1] += t
      return
    }
    if (words.length) out.push(...segmentByDictionary(t, words))
    else out.push(t)
  }

  for (let i = 0; i < piece.length; ) {
    const token = readTokenAt(piece, i)
    if (token) {
      flush(true)
      out.push(token.text)
      i += token.end
      tokenSeen = true
      lastKind = token.kind
    } else {
      pending += piece[i]
      i++
    }
  }
  flush(false)
  return out
}

/** Groups of terms: pieces between blanks and punctuation are OR'ed, terms inside one AND'ed. */
export function splitSearchQuery(text: string, options: SplitOptions = {}): string[][] {
  const words = options.words ?? []
  const groups: string[][] = []
  for (const raw of String(text ?? '').split(QUERY_SEPARATORS)) {
    const piece = raw.trim()
    if (!piece) continue
    const terms = splitSearchPiece(piece, words)
    if (terms.length) groups.push(terms)
  }
  return groups
}

/** The terms of all groups, trimmed, unique without regard to letter case (first spelling kept). */
export function uniqueSearchTerms(groups: readonly (readonly string[])[]): string[] {
  const seen = new Set<string>()
  const out: string[] = []
  for (const group of groups) {
    for (const raw of group) {
      const t = String(raw ?? '').trim()
      if (!t) continue
      const key = t.toLowerCase()
      if (seen.has(key)) continue
      seen.add(key)
      out.push(t)
    }
  }
  return out
}
