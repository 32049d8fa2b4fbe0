// Failures of the library-folder operations: an Error with one of the page's
// failure codes and a message shown to the user as it stands, so a caller
// reads both with `failureOf`. Which code stands for which refusal:
//   a path that cannot hold a library, a bad library id   invalid_argument
//   the folder is missing, or holds no library file       not_found
//   the place is not a folder                             not_directory
//   a broken or unreadable library file                   invalid_data
//   the folder belongs to another library                 already_exists
//   the folder holds other files                          refused
//   no library folder is bound yet                        unavailable
//   the folder or its files cannot be written             failed
import { hostError, type ErrorCode } from '../shell'

export function libraryFailure(code: ErrorCode, message: string): Error {
  return hostError(message, code)
}

export const MISMATCH_MESSAGE =
  '这个文件夹属于另一个Moravel图库，与当前照片清单对不上。请选择原来的图库目录，避免照片与原图错位。'
export const MISSING_MARKER_MESSAGE = '这个文件夹里没有Moravel图库文件，不能确认它是Moravel图库。'
export const NOT_EMPTY_MESSAGE = '这个文件夹不是空的，请选择空文件夹或已有的Moravel图库。'
export const NOT_READY_MESSAGE = '图库位置尚未准备好，请先在启动向导中选择图库文件夹。'
