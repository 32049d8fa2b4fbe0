// Byte texts of the user centre.

export { formatBytesUC } from '../ui'

/** The thumbnail size line: megabytes with one decimal, or "不足 0.1 MB". */
export function thumbBytesText(bytes: number): string {
  const mb = bytes / 1_048_576
  return mb >= 0.1 ? `${mb.toFixed(1)} MB` : '不足 0.1 MB'
}
