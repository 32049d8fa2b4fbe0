const KIB = 1024
const MIB = 1024 * 1024

/** Size text of a tile: "0 KB" for nothing, bytes below 1 KiB, KiB with one decimal, MiB with two. */
export function formatByteSize(bytes: unknown): string {
  const n = Number(bytes)
  if (!bytes || !Number.isFinite(n) || n <= 0) return '0 KB'
  if (n < KIB) return `${n} B`
  if (n < MIB) return `${(n / KIB).toFixed(1)} KB`
  return `${(n / MIB).toFixed(2)} MB`
}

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
