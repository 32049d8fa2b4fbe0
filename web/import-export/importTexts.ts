// Texts of the import toasts and dialogs, built from the run's figures.
import type { AlbumRecord, PhotoRecord } from '../store'

type AlbumNameSource = Pick<AlbumRecord, 'id' | 'name'>

/** Original copies of the run that could not be stored, and the first reason given. */
export interface OriginalsFigures {
  originalFailed?: number
  originalReason?: string
  /** New photos came in, and not one of them has its original copy. */
  noOriginalStored?: boolean
}

export interface SummaryFigures extends OriginalsFigures {
  newImages: number
  duplicates: number
  linked: number
  failed: number
  batchDuplicates: number
}

/** A run's originals figures: how many copies failed, the first reason, and whether no new photo has its copy. */
export function originalsFiguresOf(
  newImages: readonly Pick<PhotoRecord, 'original_path'>[],
  originalFailed: number,
  originalReason: string,
): Required<OriginalsFigures> {
  return {
    originalFailed,
    originalReason,
    noOriginalStored: originalFailed > 0 && newImages.length > 0 && newImages.every((r) => !r.original_path),
  }
}

/** The warning that some originals were not stored; "" when all were. */
function originalsNotStoredText(f: OriginalsFigures): string {
  const n = f.originalFailed ?? 0
  if (!(n > 0)) return ''
  return `有 ${n} 张原图没能存入${f.originalReason ? `（原因：${f.originalReason}）` : ''}，这些照片暂时只有缩略图，请先保留原文件`
}

/** Album names for ids; an id without a known album reads "相册 <id>". */
export function albumNamesFor(ids: readonly number[], albums: readonly AlbumNameSource[]): string[] {
  return ids.map((id) => {
    const album = albums.find((a) => a.id === id)
    return album ? album.name : `相册 ${id}`
  })
}

function importSummaryParts(f: SummaryFigures, albumNames: readonly string[]): string[] {
  const albumText = albumNames.length ? `「${albumNames.join('、')}」` : ''
  const parts: string[] = []
  const originals = originalsNotStoredText(f)
  if (originals) parts.push(originals)
  if (f.newImages > 0) {
    const what = f.noOriginalStored ? `只导入了 ${f.newImages} 张缩略图` : `已导入 ${f.newImages} 张`
    parts.push(albumText ? `${what}到${albumText}` : `${what}（只存Moravel总库）`)
  }
  if (f.duplicates > 0) {
    if (!albumText) parts.push(`${f.duplicates} 张总库已有，未加入相册`)
    else if (f.linked > 0) parts.push(`${f.duplicates} 张总库已有，已并入${albumText}`)
    else parts.push(`${f.duplicates} 张总库已有，本来就在${albumText}里`)
  }
  if (f.failed > 0) parts.push(`${f.failed} 张读取失败、已跳过`)
  if (f.batchDuplicates > 0) parts.push(`${f.batchDuplicates} 张同批重复、只收了一次`)
  return parts
}

/** The one toast after an import from the notes view. */
export function importSummaryMessage(f: SummaryFigures, albumNames: readonly string[]): string {
  if (!f.newImages && !f.duplicates && !f.failed && !f.batchDuplicates) return '没有可导入的照片'
  return importSummaryParts(f, albumNames).join('；')
}

export interface ClassifyFigures extends OriginalsFigures {
  newCount: number
  existingCount: number
  failed: number
  batchDuplicates: number
}

export function classifyHeading(f: ClassifyFigures): string {
  if (f.newCount > 0 && f.noOriginalStored) return '原图没能存入Moravel总库'
  return f.newCount > 0 ? '照片导入成功，请选择相册' : '这些照片已在Moravel总库里'
}

/** The classify dialog's first line when originals were not stored; "" otherwise. */
export function classifyOriginalsWarning(f: ClassifyFigures): string {
  return originalsNotStoredText(f)
}

export function classifyTip(f: ClassifyFigures): string {
  if (f.newCount > 0 && f.existingCount > 0) {
    return ' 选择相册后：新照片会存进Moravel总库并加入相册；总库里已有的照片会直接并入相册，不会产生重复文件。 '
  }
  if (f.existingCount > 0 && f.newCount === 0) return ' 选择相册后，这些照片会直接并入相册，不会产生重复文件。 '
  return '您可以选择加入已有相册，或者直接新建一个相册。'
}

export function classifyCountLine(f: ClassifyFigures): string {
  let line = ` 本次共 ${f.newCount + f.existingCount} 张`
  if (f.newCount > 0) line += `：新增 ${f.newCount} 张`
  if (f.existingCount > 0) line += `${f.newCount > 0 ? ' · ' : '：'}总库已有 ${f.existingCount} 张`
  return line
}

export function classifySkipLabel(f: ClassifyFigures): string {
  return f.newCount > 0 ? '跳过，只存入总库' : '跳过，不加入相册'
}

/** Toast after the classify dialog was skipped; "" when there is nothing to say. */
export function skipClassifyMessage(f: ClassifyFigures): string {
  const parts: string[] = []
  const originals = originalsNotStoredText(f)
  if (originals) parts.push(originals)
  if (f.newCount > 0) parts.push(f.noOriginalStored ? `${f.newCount} 张只存入了缩略图` : `已存入Moravel总库 ${f.newCount} 张`)
  if (f.existingCount > 0) parts.push(`${f.existingCount} 张未加入相册`)
  if (f.failed > 0) parts.push(`${f.failed} 张读取失败、已跳过`)
  if (f.batchDuplicates > 0) parts.push(`${f.batchDuplicates} 张同批重复、只收了一次`)
  return parts.join('；')
}

export interface ImportSummary extends OriginalsFigures {
  created: number
  linked: number
  already: number
  failed: number
  batchDuplicates: number
  albumNames: string[]
}

export interface SummaryLine {
  key: string
  text: string
  note?: string
}

/** Heading of the result dialog: no success when not one original of the new photos was stored. */
export function importSummaryHeading(s: ImportSummary): string {
  return s.created > 0 && s.noOriginalStored ? '导入未完成：原图没能存入' : '导入完成'
}

/** Lines of the "导入完成" dialog, one per figure above 0. */
export function importSummaryLines(s: ImportSummary): SummaryLine[] {
  const names = s.albumNames.join('」「')
  const lines: SummaryLine[] = []
  const notStored = s.originalFailed ?? 0
  if (notStored > 0) {
    lines.push({
      key: 'originals',
      text: ` 原图没能存入：${notStored} 张 `,
      note: `（${s.originalReason ? `原因：${s.originalReason}；` : ''}这些照片暂时只有缩略图，请先保留原文件）`,
    })
  }
  if (s.created > 0) {
    lines.push({
      key: 'created',
      text: ` 新增到Moravel总库：${s.created} 张 ` + (s.albumNames.length ? `（已加入相册「${names}」）` : '（没有加入任何相册）'),
    })
  }
  if (s.linked > 0) {
    lines.push({ key: 'linked', text: ` 总库里已有、已并入相册「${names}」：${s.linked} 张 `, note: '（只是并入相册，没有产生重复文件）' })
  }
  if (s.already > 0) lines.push({ key: 'already', text: ` 本来就在相册「${names}」里、已自动跳过：${s.already} 张 ` })
  if (s.batchDuplicates > 0) {
    lines.push({ key: 'batch', text: ` 同一批里内容重复、已只收一次：${s.batchDuplicates} 张 `, note: '（常见于不同子文件夹里放着同一张照片）' })
  }
  if (s.failed > 0) lines.push({ key: 'failed', text: ` 无法读取、已跳过：${s.failed} 张 `, note: '（可能不是图片或没有读取权限）' })
  return lines
}

/**
 * The reason in a failure's text: what follows its first "：" (the host's own
 * words, such as "磁盘空间不足（…）"), without what failed and on which file.
 */
export function reasonOf(message: string): string {
  const at = message.indexOf('：')
  const reason = at >= 0 ? message.slice(at + 1).trim() : ''
  return reason || message
}

/** Toast after a run in which some original copies could not be written. */
export function originalsFailedMessage(count: number, firstReason: string): string {
  return (
    `有 ${count} 张原图没能写入原图副本，照片仍可正常查看；重新导入同一批即可补齐` +
    (firstReason ? `（原因：${firstReason}）` : '')
  )
}

/** Toast after a run that held the same content more than once. */
export function batchDuplicatesMessage(count: number): string {
  return `同一批里有 ${count} 张照片内容重复，已只收一次`
}

/** The open album's name in the album flow's texts; "当前相册" when it is not known. */
export function albumNameOf(albums: readonly AlbumNameSource[], id: number | null): string {
  return albums.find((a) => a.id === id)?.name || '当前相册'
}

export const HOME_PICKER_TIP =
  '单击选中要加入相册的照片（Ctrl 多选 / Shift 连选，双击看大图）后点「确定导入」；下一步再选择要加入的相册。'

export function albumPickerTip(albumName: string): string {
  return `单击选中要加入「${albumName}」的照片（Ctrl 多选 / Shift 连选，双击看大图）后点「确定导入」；已经在相册里的照片会自动跳过。`
}

/** Toast when a home import brought nothing to classify. */
export function nothingToClassifyMessage(failed: number): string {
  return failed > 0 ? `这 ${failed} 张照片都没能读取，请检查文件是否损坏或没有读取权限` : '没有可导入的照片'
}

/** Toast after library photos were picked for the open album. */
export function addedToAlbumMessage(added: number, alreadyInside: number, albumName: string): string {
  if (added === 0) return alreadyInside > 0 ? '这些照片已经在当前相册里了' : '没有可添加的照片'
  return `已添加 ${added} 张到「${albumName}」` + (alreadyInside > 0 ? `（${alreadyInside} 张已在该相册中）` : '')
}
