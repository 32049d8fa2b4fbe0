// Decisions of the user centre's jobs that need no screen: the backup's space
// pre-check and the move's target.
import {
  appendDefaultFolderName,
  cleanPathInput,
  isPathInside,
  samePath,
  fail,
  ok,
  type DataRootProbe,
  type DataRootProbeStatus,
  type Result,
} from '../store'
import { NESTED_TEXT, SAME_PLACE_TEXT } from '../maintenance'
import { formatBytesUC } from './ucFormat'

const MIB = 1024 * 1024
const BACKUP_NEED_FACTOR = 1.15
const BACKUP_NEED_MARGIN = 64 * MIB
const BACKUP_NEED_CAP = 128 * MIB

/**
 * The toast that stops a backup onto a nearly full disk, or "". The need is
 * compared against the smaller of itself and 128 MiB: a target with 128 MiB
 * or more free is never refused here (the runner checks the real size).
 */
export function backupSpaceProblem(available: number, originalsBytes: number): string {
  if (!(available > 0)) return ''
  const need = Math.ceil(originalsBytes * BACKUP_NEED_FACTOR) + BACKUP_NEED_MARGIN
  if (available >= Math.min(need, BACKUP_NEED_CAP)) return ''
  return `目标磁盘剩余空间不足：需要约 ${formatBytesUC(need)}，仅剩 ${formatBytesUC(available)}`
}

/** Probe answers that mean "this folder is, or looks like, a library folder". */
const LIBRARY_LIKE: ReadonlySet<DataRootProbeStatus> = new Set(['ready', 'legacy', 'invalid-marker', 'pick'])

/** Looks the move cannot go to, with the host's or the look's words. */
const NO_TARGET: ReadonlySet<DataRootProbeStatus> = new Set(['pick', 'refused', 'invalid', 'error'])

/**
 * The move's target from a picked folder: the picked folder's default-named
 * sub-folder, unless the picked folder is the current library or already a
 * library folder (then the folder itself, which the move refuses as not
 * empty). Refused (`invalid_argument`, or `refused` with the host's reason)
 * before anything is offered: the same or a nested place, and a target the
 * host's look will not let the library go to.
 */
export async function decideMoveTarget(
  picked: string,
  current: string,
  probe: (path: string) => Promise<Pick<DataRootProbe, 'status' | 'message'>>,
): Promise<Result<string>> {
  const p = cleanPathInput(picked)
  const d = appendDefaultFolderName(p)
  if (!p) return fail('invalid_argument', '请选择新的图库位置')
  let target: string
  let look: Pick<DataRootProbe, 'status' | 'message'> | null = null
  if (current && (samePath(p, current) || samePath(d, current))) target = current
  else {
    look = await probe(p).catch(() => null)
    target = look && LIBRARY_LIKE.has(look.status) ? p : d
  }
  if (current && samePath(target, current)) return fail('invalid_argument', SAME_PLACE_TEXT)
  if (current && (isPathInside(target, current) || isPathInside(current, target))) {
    return fail('invalid_argument', NESTED_TEXT)
  }
  if (target !== p || !look) look = await probe(target).catch((e) => ({ status: 'error' as const, message: String(e) }))
  if (NO_TARGET.has(look.status)) return fail('refused', look.message || '无法检查目标目录')
  return ok(target)
}

export function moveConfirmMessage(target: string, current: string): string {
  return [
    '即将把整个图库文件夹（原图副本与图库信息）迁移到：',
    target,
    '',
    '当前位置：',
    current || '（正在读取）',
    '',
    '迁移会先复制全部文件并逐个校验，成功后才切换位置并删除旧目录。照片清单与缩略图仍由软件内部独立存储，不受影响。',
  ].join('\n')
}

/** A number for a progress field: 0 when not a finite number. */
export function progressNumber(v: unknown): number {
  return typeof v === 'number' && Number.isFinite(v) ? v : 0
}

export function clampPercent(v: unknown): number {
  return Math.min(100, Math.max(0, progressNumber(v)))
}
