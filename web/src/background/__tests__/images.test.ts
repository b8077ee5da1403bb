import { describe, expect, it } from 'vitest'
import { readFileSync } from 'node:fs'
import { dirname, resolve } from 'node:path'
import { fileURLToPath, pathToFileURL } from 'node:url'
import { inflateSync } from 'node:zlib'
import { backgroundSprites, walkSheets } from '../../assets/sprites'

// Paths from web/, worked out from this file so the tests do not depend on the working directory.
const web = resolve(dirname(fileURLToPath(import.meta.url)), '../../..')

interface Png {
  width: number
  height: number
  bitDepth: number
  colorType: number
  channels: number
  pixels: Uint8Array
}

/** Just enough of a PNG reader for 8-bit RGB and RGBA images without interlacing. */
function decodePng(bytes: Uint8Array): Png {
  const buf = Buffer.from(bytes)
  expect(buf.subarray(0, 8)).toEqual(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]))
  let offset = 8
  let header: Buffer | undefined
  const data: Buffer[] = []
  while (offset < buf.length) {
    const length = buf.readUInt32BE(offset)
    const type = buf.toString('ascii', offset + 4, offset + 8)
    const body = buf.subarray(offset + 8, offset + 8 + length)
    if (type === 'IHDR') header = body
    if (type === 'IDAT') data.push(body)
    offset += 12 + length
  }
  if (!header) throw new Error('no IHDR')
  const width = header.readUInt32BE(0)
  const height = header.readUInt32BE(4)
  const bitDepth = header[8]!
  const colorType = header[9]!
  expect(header[12], 'interlace').toBe(0)
  const channels = colorType === 6 ? 4 : 3
  const raw = inflateSync(Buffer.concat(data))
  const stride = width * channels
  const pixels = new Uint8Array(stride * height)
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)]!
    for (let i = 0; i < stride; i++) {
      const x = raw[y * (stride + 1) + 1 + i]!
      const a = i >= channels ? pixels[y * stride + i - channels]! : 0
      const b = y > 0 ? pixels[(y - 1) * stride + i]! : 0
      const c = y > 0 && i >= channels ? pixels[(y - 1) * stride + i - channels]! : 0
      let predictor = 0
      if (filter === 1) predictor = a
      else if (filter === 2) predictor = b
      else if (filter === 3) predictor = (a + b) >> 1
      else if (filter === 4) {
        const p = a + b - c
        const pa = Math.abs(p - a)
        const pb = Math.abs(p - b)
        const pc = Math.abs(p - c)
        predictor = pa <= pb && pa <= pc ? a : pb <= pc ? b : c
      }
      pixels[y * stride + i] = (x + predictor) & 0xff
    }
  }
  return { width, height, bitDepth, colorType, channels, pixels }
}

function fromDataUri(uri: string): Png {
  const prefix = 'data:image/png;base64,'
  expect(uri.startsWith(prefix)).toBe(true)
  return decodePng(Buffer.from(uri.slice(prefix.length), 'base64'))
}

function rgba(png: Png, x: number, y: number): [number, number, number, number] {
  const i = (y * png.width + x) * 4
  const p = png.pixels
  return [p[i]!, p[i + 1]!, p[i + 2]!, p[i + 3]!]
}

interface Box {
  left: number
  top: number
  right: number
  bottom: number
}

/** The box of all opaque pixels of the cell at `x0`, or null when the cell is empty. */
function opaqueBox(png: Png, x0: number, size: number): Box | null {
  let box: Box | null = null
  for (let y = 0; y < size; y++) {
    for (let x = 0; x < size; x++) {
      if (rgba(png, x0 + x, y)[3] === 0) continue
      box = box
        ? { left: Math.min(box.left, x), top: Math.min(box.top, y), right: Math.max(box.right, x), bottom: Math.max(box.bottom, y) }
        : { left: x, top: y, right: x, bottom: y }
    }
  }
  return box
}

/** Opaque pixels touching a transparent one (or the cell's edge) that are not pure white. */
function unoutlinedEdges(png: Png, x0: number, size: number): string[] {
  const bad: string[] = []
  const clear = (x: number, y: number) => x < 0 || y < 0 || x >= size || y >= size || rgba(png, x0 + x, y)[3] === 0
  for (let y = 0; y < size; y++) {
    for (let x = 0; x < size; x++) {
      const [r, g, b, a] = rgba(png, x0 + x, y)
      if (a === 0) continue
      const edge = clear(x - 1, y) || clear(x + 1, y) || clear(x, y - 1) || clear(x, y + 1)
      if (edge && !(r === 255 && g === 255 && b === 255 && a === 255)) bad.push(`${x},${y}`)
    }
  }
  return bad
}

function hue([r, g, b]: number[]): number {
  const max = Math.max(r!, g!, b!)
  const min = Math.min(r!, g!, b!)
  if (max === min) return 0
  const d = max - min
  const h = max === r ? ((g! - b!) / d) % 6 : max === g ? (b! - r!) / d + 2 : (r! - g!) / d + 4
  return (h * 60 + 360) % 360
}

/** The most frequent opaque colour that is not the white outline: the suit. */
function suitHue(png: Png): number {
  const counts = new Map<string, number>()
  for (let i = 0; i < png.pixels.length; i += 4) {
    const p = png.pixels
    if (p[i + 3] === 0 || (p[i] === 255 && p[i + 1] === 255 && p[i + 2] === 255)) continue
    const key = `${p[i]},${p[i + 1]},${p[i + 2]}`
    counts.set(key, (counts.get(key) ?? 0) + 1)
  }
  const [top] = [...counts].sort((a, b) => b[1] - a[1])
  return hue(top![0].split(',').map(Number))
}

function inHueRange(h: number, [lo, hi]: [number, number]): boolean {
  return lo <= hi ? h >= lo && h <= hi : h >= lo || h <= hi
}

describe('walk sheets', () => {
  const suits: [string, [number, number]][] = [
    ['yellow', [45, 65]],
    ['red', [345, 8]],
  ]

  it.each(walkSheets.map((uri, i) => [i, uri, suits[i]!] as const))(
    'sheet %i is a 128 x 32 RGBA strip of four framed walk poses within the allowed box',
    (_i, uri, [, range]) => {
      const png = fromDataUri(uri)
      expect([png.width, png.height, png.bitDepth, png.colorType]).toEqual([128, 32, 8, 6])
      const frames: string[] = []
      for (let f = 0; f < 4; f++) {
        const box = opaqueBox(png, f * 32, 32)
        expect(box, `frame ${f}`).not.toBeNull()
        expect(box!.left).toBeGreaterThanOrEqual(7)
        expect(box!.right).toBeLessThanOrEqual(26)
        expect(box!.top).toBeGreaterThanOrEqual(3)
        // The bar draws each frame 3 rows short, so those rows must hold nothing.
        expect(box!.bottom).toBeLessThanOrEqual(Math.min(27, 31 - 3))
        expect(unoutlinedEdges(png, f * 32, 32), `frame ${f}`).toEqual([])
        const cell: number[] = []
        for (let y = 0; y < 32; y++) for (let x = 0; x < 32; x++) cell.push(...rgba(png, f * 32 + x, y))
        frames.push(cell.join())
      }
      expect(new Set(frames).size, 'four different poses').toBe(4)
      expect(inHueRange(suitHue(png), range)).toBe(true)
    },
  )

  it('comes as two sheets, yellow then red', () => {
    expect(walkSheets).toHaveLength(2)
  })
})

describe('background sprites', () => {
  const suits: [string, [number, number]][] = [
    ['orange-red', [5, 28]],
    ['yellow', [45, 65]],
    ['green', [110, 160]],
    ['blue', [200, 250]],
    ['magenta', [280, 320]],
    ['lime', [75, 105]],
    ['red', [345, 8]],
  ]

  it('are seven, with the suits in order', () => {
    expect(backgroundSprites).toHaveLength(7)
    const hues = backgroundSprites.map((uri) => suitHue(fromDataUri(uri)))
    hues.forEach((h, i) => expect(inHueRange(h, suits[i]![1]), `${suits[i]![0]}: hue ${h}`).toBe(true))
  })

  it.each(backgroundSprites.map((uri, i) => [i, uri] as const))(
    'sprite %i is a 32 x 32 RGBA figure with a white outline inside rows 4..27, columns 6..24',
    (_i, uri) => {
      const png = fromDataUri(uri)
      expect([png.width, png.height, png.bitDepth, png.colorType]).toEqual([32, 32, 8, 6])
      const box = opaqueBox(png, 0, 32)!
      expect([box.left >= 6, box.right <= 24, box.top >= 4, box.bottom <= 27]).toEqual([true, true, true, true])
      expect(unoutlinedEdges(png, 0, 32)).toEqual([])
    },
  )
})

interface Raster {
  width: number
  height: number
  channels: number
  data: Uint8Array
}

async function importGenerator() {
  const script = pathToFileURL(resolve(web, 'scripts/make-images.mjs')).href
  return (await import(/* @vite-ignore */ script)) as {
    drawnLogo(picture: Raster): Raster
    scalePicture(picture: Raster, width: number, height: number): Raster
    encodePng(raster: Raster): Buffer
  }
}

describe('pictures', () => {
  it('the title logo is a 5123 x 1820 RGBA PNG of a few hundred KB at most, on a transparent ground', () => {
    const bytes = readFileSync(resolve(web, 'src/assets/logo.png'))
    expect(bytes.length).toBeLessThan(600_000)
    const png = decodePng(bytes)
    expect([png.width, png.height, png.bitDepth, png.colorType]).toEqual([5123, 1820, 8, 6])
    for (const [x, y] of [[0, 0], [5122, 0], [0, 1819], [5122, 1819], [2561, 5]]) {
      expect(rgba(png, x!, y!)[3], `alpha at ${x},${y}`).toBe(0)
    }
    let opaque = 0
    for (let i = 3; i < png.pixels.length; i += 4) if (png.pixels[i] === 255) opaque++
    expect(opaque / (png.width * png.height)).toBeGreaterThan(0.2)
  })

  it('the logo Home shows is the full picture scaled to 1100 px wide, as the generator scales it', async () => {
    const generator = await importGenerator()
    const full = decodePng(readFileSync(resolve(web, 'src/assets/logo.png')))
    const drawn = generator.drawnLogo({ width: full.width, height: full.height, channels: 4, data: full.pixels })
    expect([drawn.width, drawn.height]).toEqual([1100, 391])
    expect(generator.encodePng(drawn).equals(readFileSync(resolve(web, 'src/assets/logo-drawn.png')))).toBe(true)
    // Decoding and scaling 9 million pixels takes seconds alone and far longer beside a build.
  }, 120_000)

  it.each([
    // Two pixels into one: colours weighted by alpha, so a transparent neighbour leaves no dark fringe.
    { name: 'opaque beside transparent', width: 2, pixels: [[200, 100, 0, 255], [0, 0, 0, 0]], to: 1, want: [[200, 100, 0, 128]] },
    { name: 'two opaque colours', width: 2, pixels: [[200, 0, 0, 255], [0, 100, 0, 255]], to: 1, want: [[100, 50, 0, 255]] },
    // Three into two: the middle pixel is shared half and half.
    { name: 'a fraction at the edges', width: 3, pixels: [[90, 0, 0, 255], [30, 0, 0, 255], [0, 0, 0, 255]], to: 2, want: [[70, 0, 0, 255], [10, 0, 0, 255]] },
  ])('scales by area averages: $name', async ({ width, pixels, to, want }) => {
    const generator = await importGenerator()
    const scaled = generator.scalePicture({ width, height: 1, channels: 4, data: Uint8Array.from(pixels.flat()) }, to, 1)
    expect(Array.from(scaled.data)).toEqual(want.flat())
  })

  it('the game picture is a 640 x 480 RGB PNG without alpha', () => {
    const bytes = readFileSync(resolve(web, 'public/assets/game-BGHpYt-S.png'))
    const png = decodePng(bytes)
    expect([png.width, png.height, png.bitDepth, png.colorType]).toEqual([640, 480, 8, 2])
  })

  it('the committed sprite module is what the generator makes now', async () => {
    const script = pathToFileURL(resolve(web, 'scripts/make-images.mjs')).href
    const generator = (await import(/* @vite-ignore */ script)) as { spritesModule(): string }
    const committed = readFileSync(resolve(web, 'src/assets/sprites.ts'), 'utf8')
    expect(generator.spritesModule()).toBe(committed)
  })
})
