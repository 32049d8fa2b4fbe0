// The avatar: a chosen image file checked, read and scaled to at most 256 px.

const AVATAR_MAX_FILE_BYTES = 8 * 1024 * 1024
const AVATAR_EDGE = 256
const AVATAR_KEEP_MAX_CHARS = 240_000
export const AVATAR_ACCEPT = 'image/png,image/jpeg,image/webp,image/gif,image/bmp'
export const AVATAR_READ_FAILED = '头像读取失败，请换一张图片试试'

/** The problem of a chosen file before it is read ("" when it may be read). */
export function avatarFileProblem(file: { type?: string; size: number }): string {
  if (!/^image\//i.test(file.type ?? '')) return '请选择图片文件（PNG / JPG / WebP 等）'
  if (file.size > AVATAR_MAX_FILE_BYTES) return '图片过大，请选择 8MB 以内的图片'
  return ''
}

/** The drawn size of an avatar, or null when the data URL is kept as it is. */
export function avatarDrawSize(width: number, height: number, urlLength: number): { width: number; height: number } | null {
  const scale = Math.min(1, AVATAR_EDGE / Math.max(width, height, 1))
  if (scale === 1 && urlLength <= AVATAR_KEEP_MAX_CHARS) return null
  return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) }
}

export interface AvatarImageEnv {
  /** Decodes the image; rejects when it cannot be decoded. */
  decode(url: string): Promise<{ width: number; height: number; image: CanvasImageSource }>
  /** Draws the image at the size and answers a PNG data URL, or null without a 2D context. */
  drawPng(image: CanvasImageSource, width: number, height: number): string | null
}

const browserAvatarEnv: AvatarImageEnv = {
  decode(url) {
    return new Promise((resolve, reject) => {
      const img = new Image()
      img.onload = () =>
        resolve({ width: img.naturalWidth || img.width, height: img.naturalHeight || img.height, image: img })
      img.onerror = () => reject(new Error('图片无法解码'))
      img.src = url
    })
  },
  drawPng(image, width, height) {
    const canvas = document.createElement('canvas')
    canvas.width = width
    canvas.height = height
    const ctx = canvas.getContext('2d')
    if (!ctx) return null
    ctx.drawImage(image, 0, 0, width, height)
    return canvas.toDataURL('image/png')
  },
}

/** The avatar to store: small enough images as they came, others redrawn as PNG of at most 256 px. */
export async function scaleAvatar(dataUrl: string, env: AvatarImageEnv = browserAvatarEnv): Promise<string> {
  const { width, height, image } = await env.decode(dataUrl)
  const size = avatarDrawSize(width, height, dataUrl.length)
  if (!size) return dataUrl
  try {
    return env.drawPng(image, size.width, size.height) ?? dataUrl
  } catch {
    // a picture that cannot be redrawn is kept as it came
    return dataUrl
  }
}

/** Reads a file as a data URL that must be an image's. */
export function readAvatarFile(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader()
    reader.onload = () => {
      const url = typeof reader.result === 'string' ? reader.result : ''
      if (url.startsWith('data:image/')) resolve(url)
      else reject(new Error('不是图片数据'))
    }
    reader.onerror = () => reject(reader.error ?? new Error('读取失败'))
    reader.readAsDataURL(file)
  })
}
