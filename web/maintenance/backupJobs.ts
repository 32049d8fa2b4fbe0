// Stand-in for the backup and restore runners until they land here; the
// user centre is built against these signatures.
import { openFolder } from '../shell'

export class BackupRunnerError extends Error {}
export class BackupCancelledError extends Error {
  readonly code = 'cancelled'
}
export class RestoreRunnerError extends Error {}
export class RestoreCancelledError extends Error {
  readonly code = 'cancelled'
}

export interface BackupProgress {
  label?: string
  percent?: number
  done?: number
  total?: number
  bytesDone?: number
  bytesTotal?: number
}
export type RestoreProgress = BackupProgress

export interface BackupResult {
  photos: number
  albums: number
  originalsBytes: number
  thumbBytes: number
  indexBytes: number
  packageDir: string
  warnings: string[]
  toast?: string
}

export interface RestoreResult {
  photos: number
  albums: number
  skippedDuplicates: number
  warnings: string[]
  toast?: string
}

interface Account {
  id: number
  username: string
}

export async function pickBackupTarget(): Promise<string> {
  return (await openFolder({ title: '选择备份保存位置', write: true })) ?? ''
}

export async function pickBackupSource(): Promise<string> {
  return (await openFolder({ title: '选择备份文件夹' })) ?? ''
}

export async function runBackup(_opts: {
  account: Account
  targetDir: string
  onProgress: (p: BackupProgress) => void
  signal: AbortSignal
}): Promise<BackupResult> {
  throw new BackupRunnerError('尚未就绪')
}

export async function runRestore(_opts: {
  account: Account
  packageDir: string
  onProgress: (p: RestoreProgress) => void
  signal: AbortSignal
}): Promise<RestoreResult> {
  throw new RestoreRunnerError('尚未就绪')
}
