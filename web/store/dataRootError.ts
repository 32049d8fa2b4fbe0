// The one error type of every library-folder operation; its message is shown to the user.

export type DataRootErrorCode =
  | 'syntax'
  | 'config'
  | 'invalid-id'
  | 'unwritable'
  | 'missing'
  | 'not-directory'
  | 'invalid-marker'
  | 'mismatch'
  | 'missing-marker'
  | 'not-empty'
  | 'not-ready'

export class DataRootError extends Error {
  readonly code: DataRootErrorCode

  constructor(code: DataRootErrorCode, message: string) {
    super(message)
    this.name = 'DataRootError'
    this.code = code
  }
}

export function isDataRootError(value: unknown): value is DataRootError {
  return (
    value instanceof DataRootError ||
    (typeof value === 'object' && value !== null && (value as { name?: unknown }).name === 'DataRootError')
  )
}

export const MISMATCH_MESSAGE =
  '这个文件夹属于另一个Moravel图库，与当前照片清单对不上。请选择原来的图库目录，避免照片与原图错位。'
export const MISSING_MARKER_MESSAGE = '这个文件夹里没有Moravel图库文件，不能确认它是Moravel图库。'
export const NOT_EMPTY_MESSAGE = '这个文件夹不是空的，请选择空文件夹或已有的Moravel图库。'
export const NOT_READY_MESSAGE = '图库位置尚未准备好，请先在启动向导中选择图库文件夹。'
