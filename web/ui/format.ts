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
