// Byte texts of the user centre.

const UNITS = ['B', 'KB', 'MB', 'GB', 'TB'] as const

/** "0 B" for nothing; whole numbers from 100 up and for bytes, else one decimal. */
export function formatBytesUC(n: unknown): string {
  if (typeof n !== 'number' || !Number.isFinite(n) || n <= 0) return '0 B'
  let value = n
  let unit = 0
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024
    unit++
  }
  const text = value >= 100 || unit === 0 ? String(Math.round(value)) : value.toFixed(1)
  return `${text} ${UNITS[unit]}`
}

/** The thumbnail size line: megabytes with one decimal, or "不足 0.1 MB". */
export function thumbBytesText(bytes: number): string {
  const mb = bytes / 1_048_576
  return mb >= 0.1 ? `${mb.toFixed(1)} MB` : '不足 0.1 MB'
}
