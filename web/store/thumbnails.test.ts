import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { fitThumbSize } from './thumbCodec'

// A canvas stand-in that records what is drawn, so the size, the white
// underlay and the encoder options can be checked without a real decoder.
interface Recorded {
  canvas: { width: number; height: number }
  ops: string[]
  encode?: { type: string; quality?: number }
}
let drawn: Recorded[] = []
let bitmapSize = { width: 4000, height: 3000 }
let decodeFails = false
let contextMissing = false
let encoderGivesNull = false

class FakeOffscreenCanvas {
  rec: Recorded
  constructor(
    public width: number,
    public height: number,
  ) {
    this.rec = { canvas: { width, height }, ops: [] }
    drawn.push(this.rec)
  }
  getContext() {
    if (contextMissing) return null
    const ops = this.rec.ops
    return {
      set fillStyle(v: string) {
        ops.push(`fillStyle ${v}`)
      },
      set imageSmoothingEnabled(v: boolean) {
        ops.push(`smoothing ${v}`)
      },
      set imageSmoothingQuality(v: string) {
        ops.push(`quality ${v}`)
      },
      fillRect: (...a: number[]) => ops.push(`fillRect ${a.join(' ')}`),
      drawImage: (_img: unknown, ...a: number[]) => ops.push(`drawImage ${a.join(' ')}`),
    }
  }
  async convertToBlob(opts: { type: string; quality?: number }) {
    this.rec.encode = opts
    return encoderGivesNull ? null : new Blob(['x'], { type: opts.type })
  }
}

beforeEach(() => {
  drawn = []
  bitmapSize = { width: 4000, height: 3000 }
  decodeFails = false
  contextMissing = false
  encoderGivesNull = false
  vi.resetModules()
  vi.stubGlobal('OffscreenCanvas', FakeOffscreenCanvas)
  vi.stubGlobal('createImageBitmap', async () => {
    if (decodeFails) throw new Error('bad data')
    return { ...bitmapSize, close() {} }
  })
})

afterEach(() => {
  vi.unstubAllGlobals()
})

const jpeg = () => new Blob([new Uint8Array([1, 2, 3])], { type: 'image/jpeg' })

describe('fitThumbSize', () => {
  it.each([
    [4000, 3000, undefined, 400, 300],
    [300, 200, undefined, 300, 200],
    [10000, 1, undefined, 400, 1],
    [4000, 3000, 1200, 1200, 900],
    [3000, 4000, 400, 300, 400],
    [0, 0, 400, 1, 1],
    [undefined, 500, 400, 1, 400],
    [800, 600, 0, 800, 600],
    [800, 600, 'x', 800, 600],
  ])('(%j, %j, max %j) → %j × %j', (w, h, max, ew, eh) => {
    const size = max === undefined ? fitThumbSize(w, h) : fitThumbSize(w, h, max)
    expect(size).toEqual({ width: ew, height: eh })
  })
})

describe('makeThumbnail on the page', () => {
  it('draws the image scaled over white and encodes a JPEG at 0.7', async () => {
    const { makeThumbnail } = await import('./thumbnails')
    const out = await makeThumbnail(jpeg())
    expect(out.type).toBe('image/jpeg')
    expect(drawn).toHaveLength(1)
    expect(drawn[0].canvas).toEqual({ width: 400, height: 300 })
    expect(drawn[0].ops).toEqual([
      'fillStyle #ffffff',
      'fillRect 0 0 400 300',
      'smoothing true',
      'quality high',
      'drawImage 0 0 400 300',
    ])
    expect(drawn[0].encode).toEqual({ type: 'image/jpeg', quality: 0.7 })
  })

  it('passes no quality to the PNG encoder and honours the max edge', async () => {
    const { makeThumbnail } = await import('./thumbnails')
    await makeThumbnail(jpeg(), { mime: 'image/png', maxEdge: 1200 })
    expect(drawn[0].canvas).toEqual({ width: 1200, height: 900 })
    expect(drawn[0].encode).toEqual({ type: 'image/png' })
  })

  it.each([
    ['a decoding error', () => (decodeFails = true), '图片解码失败'],
    ['a zero-sized image', () => (bitmapSize = { width: 0, height: 10 }), '图片尺寸无效'],
    ['no 2D context', () => (contextMissing = true), '无法创建画布'],
    ['an encoder that yields nothing', () => (encoderGivesNull = true), '缩略图编码失败'],
    ['no image decoder', () => vi.stubGlobal('createImageBitmap', undefined), '当前环境不支持生成缩略图'],
  ])('fails on %s', async (_label, arrange, message) => {
    arrange()
    const { makeThumbnail } = await import('./thumbnails')
    await expect(makeThumbnail(jpeg())).rejects.toThrow(message)
  })

  it.each([
    ['not a Blob', async (m: typeof import('./thumbnails')) => m.makeThumbnail('x' as never), '当前环境不支持生成缩略图'],
    ['empty bytes', async (m: typeof import('./thumbnails')) => m.makeThumbnailFromBytes(new Uint8Array(0)), '图片字节为空'],
    ['no bytes', async (m: typeof import('./thumbnails')) => m.makeThumbnailFromBytes(null), '图片字节为空'],
    ['a non-image data URL', async (m: typeof import('./thumbnails')) => m.makeThumbnailFromDataUrl('data:text/plain,hi'), '不是有效的图片 dataURL'],
  ])('refuses %s', async (_label, call, message) => {
    const m = await import('./thumbnails')
    await expect(call(m)).rejects.toThrow(message)
    expect(drawn).toHaveLength(0)
  })

  it('makes a thumbnail from bytes and from a data URL', async () => {
    const m = await import('./thumbnails')
    await m.makeThumbnailFromBytes(new Uint8Array([1]), '')
    await m.makeThumbnailFromDataUrl('DATA:image/png;base64,AAEC')
    expect(drawn).toHaveLength(2)
  })
})

describe('makeThumbFields', () => {
  it('takes the Blob’s real type, JPEG when it has none', async () => {
    const { makeThumbFields } = await import('./thumbnails')
    const png = new Blob(['x'], { type: 'image/png' })
    expect(makeThumbFields(png)).toEqual({ thumb: png, thumbVersion: 3, thumbMaxEdge: 400, thumbMime: 'image/png' })
    expect(makeThumbFields(new Blob(['x']), { maxEdge: 1200 })).toMatchObject({ thumbMaxEdge: 1200, thumbMime: 'image/jpeg' })
  })
})

describe('the thumbnail worker', () => {
  type Handler = ((ev: unknown) => void) | null
  let instances: FakeWorker[] = []
  let behaviour: 'reply' | 'error-reply' | 'crash' = 'reply'

  class FakeWorker {
    onmessage: Handler = null
    onerror: Handler = null
    onmessageerror: Handler = null
    terminated = false
    constructor(
      public url: URL,
      public opts: unknown,
    ) {
      instances.push(this)
    }
    postMessage(job: { id: number }) {
      queueMicrotask(() => {
        if (behaviour === 'crash') this.onerror?.(new Event('error'))
        else if (behaviour === 'error-reply') this.onmessage?.({ data: { id: job.id, error: '图片解码失败' } })
        else this.onmessage?.({ data: { id: job.id, result: new Blob(['w'], { type: 'image/jpeg' }) } })
      })
    }
    terminate() {
      this.terminated = true
    }
  }

  beforeEach(() => {
    instances = []
    behaviour = 'reply'
    vi.stubGlobal('Worker', FakeWorker)
  })

  it('sends the work to one module worker', async () => {
    const { makeThumbnail } = await import('./thumbnails')
    await makeThumbnail(jpeg())
    const out = await makeThumbnail(jpeg())
    expect(await out.text()).toBe('w')
    expect(instances).toHaveLength(1)
    expect(String(instances[0].url)).toMatch(/thumbWorker\.ts$/)
    expect(instances[0].opts).toEqual({ type: 'module' })
    expect(drawn).toHaveLength(0)
  })

  it('passes a failure reported by the worker on as it is', async () => {
    behaviour = 'error-reply'
    const { makeThumbnail } = await import('./thumbnails')
    await expect(makeThumbnail(jpeg())).rejects.toThrow('图片解码失败')
    expect(drawn).toHaveLength(0)
  })

  it('gives up a worker that cannot run and makes the thumbnail on the page', async () => {
    behaviour = 'crash'
    const { makeThumbnail } = await import('./thumbnails')
    await makeThumbnail(jpeg())
    await makeThumbnail(jpeg())
    expect(drawn).toHaveLength(2)
    expect(instances).toHaveLength(1)
    expect(instances[0].terminated).toBe(true)
  })
})
