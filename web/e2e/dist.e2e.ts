import { describe, expect, it } from 'vitest'
import { readdirSync, readFileSync, statSync } from 'node:fs'
import { join, relative } from 'node:path'
import { distDir } from './harness'

function filesUnder(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name)
    return statSync(path).isDirectory() ? filesUnder(path) : [relative(distDir, path)]
  })
}

// Width, height and colour type from a PNG's header chunk.
function pngHeader(bytes: Buffer) {
  expect(bytes.subarray(0, 8)).toEqual(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]))
  expect(bytes.subarray(12, 16).toString('latin1')).toBe('IHDR')
  return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20), colourType: bytes[25] }
}

describe('the built interface', () => {
  it('is exactly the five files the native side embeds', () => {
    expect(filesUnder(distDir).sort()).toEqual([
      'assets/game-BGHpYt-S.png',
      'assets/index-8FrGTFxn.js',
      'assets/index-CQ293_Xt.css',
      'assets/logo-CBoiajzc.png',
      'index.html',
    ])
  })

  it('has a page frame with CRLF line ends that loads the module script and then the style sheet', () => {
    const html = readFileSync(join(distDir, 'index.html'), 'utf8')
    expect(html.replace(/\r\n/g, '')).not.toMatch(/[\r\n]/)
    expect(html.startsWith('<!doctype html>\r\n<html lang="en">')).toBe(true)
    expect(html).toContain('<meta charset="UTF-8" />')
    expect(html).toContain('<meta name="viewport" content="width=device-width, initial-scale=1.0" />')
    expect(html).toMatch(/<title>[^<]+<\/title>/)

    const icon = /<link rel="icon" type="image\/svg\+xml" href="\/([^"]+\.svg)" \/>/.exec(html)
    expect(icon).not.toBeNull()
    expect(filesUnder(distDir)).not.toContain(icon![1])

    const script = html.indexOf('<script type="module" crossorigin src="/assets/index-8FrGTFxn.js"></script>')
    const sheet = html.indexOf('<link rel="stylesheet" crossorigin href="/assets/index-CQ293_Xt.css">')
    expect(script).toBeGreaterThan(0)
    expect(sheet).toBeGreaterThan(script)
    expect(html.match(/<script/g)).toHaveLength(1)
    expect(html).toMatch(/<body>\r\n\s*<div id="app"><\/div>\r\n\s*<\/body>/)
  })

  it('names the logo by its key from the script, and ships the game picture as a 640 x 480 RGB image', () => {
    const script = readFileSync(join(distDir, 'assets/index-8FrGTFxn.js'), 'utf8')
    expect(script).toContain('/assets/logo-CBoiajzc.png')
    expect(script).not.toContain('game-BGHpYt-S.png')
    expect(pngHeader(readFileSync(join(distDir, 'assets/game-BGHpYt-S.png')))).toEqual({ width: 640, height: 480, colourType: 2 })
    expect(pngHeader(readFileSync(join(distDir, 'assets/logo-CBoiajzc.png'))).colourType).toBe(6)
  })
})
