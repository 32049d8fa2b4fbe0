import { describe, expect, it } from 'vitest'
import { clampVolume, extOfPath, musicLabel, ownLocalMusicPath, parseAudioPrefs, pickRandomTrack } from './music'
import { copyLocalMusic, type MusicFs } from './musicFiles'

describe('audio prefs', () => {
  it.each([
    ['{"volume":1.234}', { volume: 1, muted: false, localPath: '', localName: '' }],
    ['{"volume":0.555,"muted":"yes"}', { volume: 0.56, muted: false, localPath: '', localName: '' }],
    [{ volume: -2, muted: true }, { volume: 0, muted: true, localPath: '', localName: '' }],
    [{ volume: 0.3, localPath: '/d/theater/bgm.flac', localName: 'a.flac' }, { volume: 0.3, muted: false, localPath: '', localName: '' }],
    [{ localPath: ' /d/theater/bgm.wav ', localName: 'x'.repeat(130) }, { volume: 0.42, muted: false, localPath: '/d/theater/bgm.wav', localName: 'x'.repeat(120) }],
    ['not json', { volume: 0.42, muted: false, localPath: '', localName: '' }],
    [[1, 2], { volume: 0.42, muted: false, localPath: '', localName: '' }],
  ])('%j reads back as %j', (stored, want) => {
    expect(parseAudioPrefs(stored)).toEqual(want)
  })

  it.each([[NaN, 0.42], ['0.5', 0.42], [0.123, 0.12], [7, 1]])('clampVolume(%s) = %s', (v, want) => {
    expect(clampVolume(v)).toBe(want)
  })
})

describe('music paths', () => {
  it.each([
    ['/home/u/a#1.mp3', 'mp3'],
    ['/home/u/a.mp3#x', ''],
    ['/home/u/what?.WAV', 'wav'],
    ['https://x/a.m4a?v=2#t', 'm4a'],
    ['blob:moravel://localhost/1.mp3#x', 'mp3'],
    ['/home/u/noext', ''],
  ])('extension of %s is "%s"', (path, ext) => {
    expect(extOfPath(path)).toBe(ext)
  })

  it.each([
    ['/d/theater/bgm.mp3', '/d/theater/bgm.mp3'],
    ['/d/theater/bgm.m4a', '/d/theater/bgm.m4a'],
    ['/d/theater/BGM.mp3', ''],
    ['/d/theater/bgm.flac', ''],
    ['/d/theater/../theater/bgm.mp3', ''],
    ['/home/u/song.mp3', ''],
    ['/d/theater/bgm.mp3.partial', ''],
  ])('stored path %s is used as %s', (path, want) => {
    expect(ownLocalMusicPath(path, '/d/theater')).toBe(want)
  })

  it('picks another track than the current one, or the first when all are the same', () => {
    const tracks = ['/music/a.mp3', '/music/b.mp3', '/music/c.mp3']
    expect(pickRandomTrack(tracks, '/music/a.mp3', () => 0)).toBe('/music/b.mp3')
    expect(pickRandomTrack(tracks, '/music/a.mp3', () => 0.99)).toBe('/music/c.mp3')
    expect(pickRandomTrack(tracks, '', () => NaN)).toBe('/music/a.mp3')
    expect(pickRandomTrack(['/x', '/x'], '/x')).toBe('/x')
    expect(pickRandomTrack([], '')).toBe('')
    expect(musicLabel('bgm', '', '', '/music/bgm-2.mp3')).toBe('内置音乐 2/3')
    expect(musicLabel('local', '', '/d/theater/bgm.wav', '')).toBe('bgm.wav')
  })
})

/** A folder of files in memory; `failCopy` makes copying and reading the source fail. */
function memoryFs(files: Record<string, string>, opts: { failCopy?: boolean } = {}) {
  const ops: string[] = []
  const fs: MusicFs = {
    exists: async (p) => p in files || Object.keys(files).some((f) => f.startsWith(p + '/')),
    mkdir: async (p) => void ops.push('mkdir ' + p),
    remove: async (p) => {
      ops.push('remove ' + p)
      delete files[p]
    },
    copyFile: async (from, to) => {
      if (opts.failCopy || !(from in files)) throw new Error('copy failed')
      ops.push(`copy ${from} ${to}`)
      files[to] = files[from]
    },
    rename: async (from, to) => {
      ops.push(`rename ${from} ${to}`)
      files[to] = files[from]
      delete files[from]
    },
    readBytes: async (p) => {
      if (opts.failCopy || !(p in files)) throw new Error('read failed')
      return new TextEncoder().encode(files[p])
    },
    writeBytes: async (p, data) => {
      files[p] = new TextDecoder().decode(data)
    },
  }
  return { fs, files, ops }
}

describe('copying local music', () => {
  it('replaces earlier music only after the new copy is complete', async () => {
    const { fs, files, ops } = memoryFs({ '/d/theater/bgm.mp3': 'old', '/d/theater/bgm.m4a': 'older', '/m/新歌#1.wav': 'new' })
    expect(await copyLocalMusic('/m/新歌#1.wav', '/d/theater', fs)).toEqual({ ok: true, value: '/d/theater/bgm.wav' })
    expect(files).toEqual({ '/m/新歌#1.wav': 'new', '/d/theater/bgm.wav': 'new' })
    expect(ops.indexOf('copy /m/新歌#1.wav /d/theater/bgm.wav.partial')).toBeLessThan(ops.indexOf('remove /d/theater/bgm.mp3'))
  })

  it('keeps the current music when the copy fails', async () => {
    const { fs, files } = memoryFs({ '/d/theater/bgm.mp3': 'old', '/m/b.mp3': 'new' }, { failCopy: true })
    expect(await copyLocalMusic('/m/b.mp3', '/d/theater', fs)).toMatchObject({ ok: false, message: expect.any(String) })
    expect(files['/d/theater/bgm.mp3']).toBe('old')
    expect(Object.keys(files).some((f) => f.endsWith('.partial'))).toBe(false)
  })

  it('reuses the copy already in place and compares paths exactly', async () => {
    const { fs, ops } = memoryFs({ '/d/theater/bgm.mp3': 'old', '/d/theater/BGM.mp3': 'other' })
    expect(await copyLocalMusic('/d/theater/bgm.mp3', '/d/theater', fs)).toEqual({ ok: true, value: '/d/theater/bgm.mp3' })
    expect(ops).toEqual([])
    expect(await copyLocalMusic('/d/theater/BGM.mp3', '/d/theater', fs)).toEqual({ ok: true, value: '/d/theater/bgm.mp3' })
    expect(ops).toContain('copy /d/theater/BGM.mp3 /d/theater/bgm.mp3.partial')
  })
})
