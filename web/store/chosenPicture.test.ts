import { describe, expect, it } from 'vitest'
import { choosePicture, extensionsOfTypes, PICTURE_EXTENSIONS, type PictureChooserDeps } from './chosenPicture'

function chooser(answer: string[] | null, bytes = new Uint8Array([1, 2, 3])) {
  const asked: unknown[] = []
  const read: string[] = []
  const thumbnails: Array<[string, number]> = []
  const deps: PictureChooserDeps = {
    openFiles: async (opts) => (asked.push(opts), answer),
    stat: async () => ({ size: 9_000_000 }),
    readBytes: async (path) => (read.push(path), bytes),
    // The host's maker: a JPEG of the file where it lies.
    thumbnailFile: async (path, maxEdge) => (thumbnails.push([path, maxEdge]), new Uint8Array([0xff, 0xd8, 0xff])),
  }
  return { deps, asked, read, thumbnails }
}

describe('choosing one picture', () => {
  it('asks the host for one file of the given extensions, and reads it only when asked', async () => {
    const c = chooser(['/home/u/图片/Me.JPG'])
    const picture = await choosePicture({ title: '选择头像图片', extensions: ['png', 'jpg'] }, c.deps)
    expect(c.asked).toEqual([{ title: '选择头像图片', multiple: false, filters: [{ name: '图片', extensions: ['png', 'jpg'] }] }])
    expect(picture).toMatchObject({ name: 'Me.JPG', type: 'image/jpeg', size: 9_000_000 })
    expect(c.read).toEqual([])
    const file = await picture!.read()
    expect(c.read).toEqual(['/home/u/图片/Me.JPG'])
    expect([file.name, file.type, file.size]).toEqual(['Me.JPG', 'image/jpeg', 3])
  })

  it('has its thumbnail made by the host from the file, never read into the page', async () => {
    const c = chooser(['/home/u/图片/cover.png'])
    const picture = await choosePicture({ title: '选择封面图片', extensions: PICTURE_EXTENSIONS }, c.deps)
    const thumb = await picture!.thumbnail(400)
    expect(c.thumbnails).toEqual([['/home/u/图片/cover.png', 400]])
    expect(c.read).toEqual([])
    expect(thumb.type).toBe('image/jpeg')
    expect(new Uint8Array(await thumb.arrayBuffer())).toEqual(new Uint8Array([0xff, 0xd8, 0xff]))
  })

  it.each([
    ['closed without a choice', null],
    ['an empty answer', []],
  ])('answers null when %s', async (_what, answer) => {
    expect(await choosePicture({ title: 't', extensions: PICTURE_EXTENSIONS }, chooser(answer).deps)).toBeNull()
  })

  it('a file of another kind has no image type', async () => {
    const picture = await choosePicture({ title: 't', extensions: PICTURE_EXTENSIONS }, chooser(['/tmp/notes.txt']).deps)
    expect(picture?.type).toBe('')
  })

  it.each([
    ['image/png,image/jpeg,image/webp,image/gif,image/bmp', ['png', 'jpg', 'jpeg', 'webp', 'gif', 'bmp']],
    ['image/png, image/JPEG', ['png', 'jpg', 'jpeg']],
    ['text/plain', []],
  ])('the extensions of %s', (types, extensions) => {
    expect(extensionsOfTypes(types)).toEqual(extensions)
  })
})
