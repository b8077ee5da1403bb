#!/usr/bin/env node
// Draws the interface's pictures from code, so that every pixel is ours and the files can be rebuilt at will:
// the walk sheets and background figures (written as data URIs into src/assets/sprites.ts), the title logo
// (src/assets/logo.png), the copy of it that Home shows (src/assets/logo-drawn.png) and the game picture
// (public/assets/game-BGHpYt-S.png).
// Plain Node, no dependencies; the output is the same on every run.
//
//   node scripts/make-images.mjs        (from web/)

import { deflateSync } from 'node:zlib'
import { mkdirSync, writeFileSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'

// ---------------------------------------------------------------------------------------------------------
// PNG encoding

const CRC_TABLE = (() => {
  const table = new Uint32Array(256)
  for (let n = 0; n < 256; n++) {
    let c = n
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1
    table[n] = c >>> 0
  }
  return table
})()

function crc32(bytes) {
  let c = 0xffffffff
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8)
  return (c ^ 0xffffffff) >>> 0
}

function chunk(type, data) {
  const head = Buffer.alloc(8)
  head.writeUInt32BE(data.length, 0)
  head.write(type, 4, 'ascii')
  const crc = Buffer.alloc(4)
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0)
  return Buffer.concat([head, data, crc])
}

function paeth(a, b, c) {
  const p = a + b - c
  const pa = Math.abs(p - a)
  const pb = Math.abs(p - b)
  const pc = Math.abs(p - c)
  if (pa <= pb && pa <= pc) return a
  return pb <= pc ? b : c
}

// Each row gets the filter whose output has the smallest sum of magnitudes, the usual heuristic that keeps
// the large flat and gradient areas of the logo small once deflated.
function filterRows(data, width, height, channels) {
  const stride = width * channels
  const out = Buffer.alloc((stride + 1) * height)
  const candidate = [0, 1, 2, 3, 4].map(() => Buffer.alloc(stride))
  for (let y = 0; y < height; y++) {
    const row = y * stride
    const prev = y > 0 ? row - stride : -1
    let best = 0
    let bestScore = Infinity
    for (let f = 0; f <= 4; f++) {
      const line = candidate[f]
      let score = 0
      for (let i = 0; i < stride; i++) {
        const x = data[row + i]
        const a = i >= channels ? data[row + i - channels] : 0
        const b = prev >= 0 ? data[prev + i] : 0
        const c = prev >= 0 && i >= channels ? data[prev + i - channels] : 0
        let v
        if (f === 0) v = x
        else if (f === 1) v = x - a
        else if (f === 2) v = x - b
        else if (f === 3) v = x - ((a + b) >> 1)
        else v = x - paeth(a, b, c)
        v &= 0xff
        line[i] = v
        score += v < 128 ? v : 256 - v
        if (score >= bestScore) break
      }
      if (score < bestScore) {
        bestScore = score
        best = f
      }
    }
    out[y * (stride + 1)] = best
    // The early exit above may have left the best line unfinished; write it out in full.
    for (let i = 0; i < stride; i++) {
      const x = data[row + i]
      const a = i >= channels ? data[row + i - channels] : 0
      const b = prev >= 0 ? data[prev + i] : 0
      const c = prev >= 0 && i >= channels ? data[prev + i - channels] : 0
      let v
      if (best === 0) v = x
      else if (best === 1) v = x - a
      else if (best === 2) v = x - b
      else if (best === 3) v = x - ((a + b) >> 1)
      else v = x - paeth(a, b, c)
      out[y * (stride + 1) + 1 + i] = v & 0xff
    }
  }
  return out
}

/** 8-bit PNG of `raster`: colour type 6 (RGBA) with 4 channels, 2 (RGB) with 3. */
export function encodePng(raster) {
  const { width, height, channels, data } = raster
  const ihdr = Buffer.alloc(13)
  ihdr.writeUInt32BE(width, 0)
  ihdr.writeUInt32BE(height, 4)
  ihdr[8] = 8
  ihdr[9] = channels === 4 ? 6 : 2
  const idat = deflateSync(filterRows(data, width, height, channels), { level: 9, memLevel: 9 })
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', idat),
    chunk('IEND', Buffer.alloc(0)),
  ])
}

// ---------------------------------------------------------------------------------------------------------
// Drawing helpers

function mulberry32(seed) {
  let a = seed >>> 0
  return () => {
    a = (a + 0x6d2b79f5) >>> 0
    let t = a
    t = Math.imul(t ^ (t >>> 15), t | 1)
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61)
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296
  }
}

function hex(text) {
  const v = parseInt(text.slice(1), 16)
  return [(v >> 16) & 0xff, (v >> 8) & 0xff, v & 0xff]
}

function mix(a, b, t) {
  return a.map((v, i) => Math.round(v + (b[i] - v) * t))
}

function shade(color, factor) {
  return color.map((v) => Math.round(v * factor))
}

function raster(width, height, channels) {
  return { width, height, channels, data: new Uint8Array(width * height * channels) }
}

function put(img, x, y, rgb, alpha = 255) {
  if (x < 0 || y < 0 || x >= img.width || y >= img.height) return
  const i = (y * img.width + x) * img.channels
  if (img.channels === 3 || alpha === 255) {
    img.data[i] = rgb[0]
    img.data[i + 1] = rgb[1]
    img.data[i + 2] = rgb[2]
    if (img.channels === 4) img.data[i + 3] = 255
    return
  }
  // Source-over onto whatever is there already.
  const sa = alpha / 255
  const da = img.data[i + 3] / 255
  const oa = sa + da * (1 - sa)
  if (oa === 0) return
  for (let c = 0; c < 3; c++) {
    img.data[i + c] = Math.round((rgb[c] * sa + img.data[i + c] * da * (1 - sa)) / oa)
  }
  img.data[i + 3] = Math.round(oa * 255)
}

function alphaAt(img, x, y) {
  if (x < 0 || y < 0 || x >= img.width || y >= img.height) return 0
  return img.data[(y * img.width + x) * 4 + 3]
}

function fillRect(img, x, y, w, h, rgb) {
  for (let j = y; j < y + h; j++) for (let i = x; i < x + w; i++) put(img, i, j, rgb)
}

/** Fills a convex polygon; `color(x, y)` answers the colour of each pixel. */
function fillPolygon(img, points, color) {
  const ys = points.map((p) => p[1])
  const top = Math.max(0, Math.floor(Math.min(...ys)))
  const bottom = Math.min(img.height - 1, Math.ceil(Math.max(...ys)))
  for (let y = top; y <= bottom; y++) {
    const cy = y + 0.5
    let left = Infinity
    let right = -Infinity
    for (let k = 0; k < points.length; k++) {
      const [x1, y1] = points[k]
      const [x2, y2] = points[(k + 1) % points.length]
      if ((cy < y1 && cy < y2) || (cy >= y1 && cy >= y2)) continue
      const x = x1 + ((cy - y1) / (y2 - y1)) * (x2 - x1)
      left = Math.min(left, x)
      right = Math.max(right, x)
    }
    if (left > right) continue
    for (let x = Math.max(0, Math.round(left)); x < Math.min(img.width, Math.round(right)); x++) {
      put(img, x, y, color(x, y))
    }
  }
}

/** The convex polygon moved inward by `d` along every edge (corners in clockwise screen order). */
function insetPolygon(points, d) {
  const lines = points.map((p, k) => {
    const q = points[(k + 1) % points.length]
    const dx = q[0] - p[0]
    const dy = q[1] - p[1]
    const len = Math.hypot(dx, dy)
    const nx = -dy / len
    const ny = dx / len
    return { p: [p[0] + nx * d, p[1] + ny * d], dir: [dx, dy] }
  })
  return lines.map((l, k) => {
    const m = lines[(k + lines.length - 1) % lines.length]
    const det = m.dir[0] * l.dir[1] - m.dir[1] * l.dir[0]
    const t = ((l.p[0] - m.p[0]) * l.dir[1] - (l.p[1] - m.p[1]) * l.dir[0]) / det
    return [m.p[0] + m.dir[0] * t, m.p[1] + m.dir[1] * t]
  })
}

// ---------------------------------------------------------------------------------------------------------
// The figure: a helmeted crew member seen from the side, facing right, 16 x 20 pixels before its outline.
//   S suit, L suit highlight, D suit shade, B backpack, V visor, W visor rim, G visor glint

const BODY = [
  '......SSSSS.....',
  '....SSLLLSSSS...',
  '...SLLSSSSSSSS..',
  '..SLSSSSSWWWWWS.',
  '..SSSSSSWVVGGVVS',
  '..SSSSSSWVVVGVVS',
  '..SSSSSSWVVVVVVS',
  '..SSSSSSSWWWWWS.',
  '..DSSSSSSSSSSSS.',
  '..DSSSSSSSSSSSD.',
  '..DSSSSSSSSSSSD.',
  '..DSSSSSSSSSSSD.',
  '..DSSSSSSSSSSSD.',
  '..DSSSSSSSSSSSD.',
  '..DDSSSSSSSSSDD.',
  '...DDDDDDDDDDD..',
]

const BACKPACK = ['.BB', 'BBB', 'BBB', 'BBB', 'BBB', 'BBB', 'BBB', '.BB']

const VISOR = hex('#9fd3ea')
const VISOR_RIM = hex('#4f7fa6')
const GLINT = hex('#ffffff')
const BOOT = hex('#3b3b4f')
const OUTLINE = [255, 255, 255]

/**
 * Poses: the body's vertical offset and, for the far and the near leg, the left column and the row of the
 * sole. Four walk frames (stride, passing, stride with legs swapped, passing) and the still pose.
 */
const WALK_POSES = [
  { bob: 0, far: [2, 19], near: [10, 19] },
  { bob: -1, far: [5, 18], near: [8, 19] },
  { bob: 0, far: [10, 19], near: [2, 19] },
  { bob: -1, far: [8, 19], near: [5, 18] },
]
const STILL_POSE = { bob: 0, far: [3, 19], near: [9, 19] }

function drawLeg(img, ox, oy, [x, sole], top, color) {
  for (let y = top; y <= sole; y++) {
    const rgb = y >= sole - 1 ? BOOT : color
    const w = y === sole ? 5 : 4
    for (let i = 0; i < w; i++) put(img, ox + x + i, oy + y, rgb)
  }
}

function drawFigure(img, ox, oy, suit, pose) {
  const palette = {
    S: suit,
    L: mix(suit, [255, 255, 255], 0.45),
    D: shade(suit, 0.62),
    B: shade(suit, 0.5),
    V: VISOR,
    W: VISOR_RIM,
    G: GLINT,
  }
  const top = 14 + pose.bob
  drawLeg(img, ox, oy, pose.far, top, palette.D)
  drawLeg(img, ox, oy, pose.near, top, palette.S)
  BACKPACK.forEach((line, j) =>
    [...line].forEach((ch, i) => ch !== '.' && put(img, ox + i, oy + 6 + pose.bob + j, palette[ch])),
  )
  BODY.forEach((line, j) =>
    [...line].forEach((ch, i) => ch !== '.' && put(img, ox + i, oy + pose.bob + j, palette[ch])),
  )
}

/** Rings everything opaque inside the box with one pixel of white, so the figure reads on any ground. */
function outline(img, x0, y0, w, h) {
  const add = []
  for (let y = y0; y < y0 + h; y++) {
    for (let x = x0; x < x0 + w; x++) {
      if (alphaAt(img, x, y) !== 0) continue
      const near = [
        [x - 1, y],
        [x + 1, y],
        [x, y - 1],
        [x, y + 1],
      ].some(([i, j]) => i >= x0 && i < x0 + w && j >= y0 && j < y0 + h && alphaAt(img, i, j) !== 0)
      if (near) add.push([x, y])
    }
  }
  for (const [x, y] of add) put(img, x, y, OUTLINE)
}

/** Suit colours of the walk sheets, in order. */
export const WALK_SUITS = [
  ['yellow', '#f2d83a'],
  ['red', '#d3262f'],
]

/** Suit colours of the background figures, in order. */
export const STILL_SUITS = [
  ['orange-red', '#f0552a'],
  ['yellow', '#f2d83a'],
  ['green', '#22a24a'],
  ['blue', '#2a5ee0'],
  ['magenta', '#d23ad2'],
  ['lime', '#8fe63a'],
  ['red', '#d3262f'],
]

/** 128 x 32: four frames of 32 x 32; the figure keeps to columns 7..26 and rows 3..25 of each frame. */
export function walkSheet(suit) {
  const img = raster(128, 32, 4)
  WALK_POSES.forEach((pose, f) => {
    drawFigure(img, f * 32 + 9, 5, hex(suit), pose)
    outline(img, f * 32, 0, 32, 32)
  })
  return img
}

/** 32 x 32: the still figure within columns 6..23 and rows 4..25. */
export function stillSprite(suit) {
  const img = raster(32, 32, 4)
  drawFigure(img, 7, 5, hex(suit), STILL_POSE)
  outline(img, 0, 0, 32, 32)
  return img
}

// ---------------------------------------------------------------------------------------------------------
// The title logo: the name in block letters on a slanted banner, a ringed planet and a small moon.

const GLYPHS = {
  V: ['X...X', 'X...X', 'X...X', 'X...X', 'X...X', '.X.X.', '..X..'],
  A: ['.XXX.', 'X...X', 'X...X', 'XXXXX', 'X...X', 'X...X', 'X...X'],
  N: ['X...X', 'XX..X', 'XX..X', 'X.X.X', 'X..XX', 'X..XX', 'X...X'],
  T: ['XXXXX', '..X..', '..X..', '..X..', '..X..', '..X..', '..X..'],
  O: ['.XXX.', 'X...X', 'X...X', 'X...X', 'X...X', 'X...X', '.XXX.'],
  R: ['XXXX.', 'X...X', 'X...X', 'XXXX.', 'X.X..', 'X..X.', 'X...X'],
  L: ['X....', 'X....', 'X....', 'X....', 'X....', 'X....', 'XXXXX'],
  I: ['XXXXX', '..X..', '..X..', '..X..', '..X..', '..X..', 'XXXXX'],
  X: ['X...X', 'X...X', '.X.X.', '..X..', '.X.X.', 'X...X', 'X...X'],
}

/** The lit cells of `text` on one grid: five columns per letter and one column between letters. */
function textCells(text) {
  const columns = text.length * 6 - 1
  const lit = Array.from({ length: 7 }, () => new Array(columns).fill(false))
  ;[...text].forEach((ch, n) =>
    GLYPHS[ch].forEach((line, row) =>
      [...line].forEach((mark, col) => {
        if (mark === 'X') lit[row][n * 6 + col] = true
      }),
    ),
  )
  return { lit, columns, rows: 7 }
}

/** Where a point of text space falls: 2 inside a block, 1 on the rim around the blocks, 0 outside. */
function textCoverage(cells, cell, rim, u, v) {
  const i = Math.floor(u / cell)
  const j = Math.floor(v / cell)
  const litAt = (a, b) => b >= 0 && b < cells.rows && a >= 0 && a < cells.columns && cells.lit[b][a]
  if (litAt(i, j)) return 2
  for (let b = j - 1; b <= j + 1; b++) {
    for (let a = i - 1; a <= i + 1; a++) {
      if (!litAt(a, b)) continue
      const dx = Math.max(a * cell - u, 0, u - (a + 1) * cell)
      const dy = Math.max(b * cell - v, 0, v - (b + 1) * cell)
      if (dx * dx + dy * dy <= rim * rim) return 1
    }
  }
  return 0
}

function drawSphere(img, cx, cy, radius, dark, light, bands, stripes) {
  const lightDir = [-0.5, -0.62, 0.6]
  const norm = Math.hypot(...lightDir)
  for (let y = Math.floor(cy - radius); y <= cy + radius; y++) {
    for (let x = Math.floor(cx - radius); x <= cx + radius; x++) {
      const nx = (x + 0.5 - cx) / radius
      const ny = (y + 0.5 - cy) / radius
      const r2 = nx * nx + ny * ny
      if (r2 > 1) continue
      const nz = Math.sqrt(1 - r2)
      const lit = Math.max(0, (nx * lightDir[0] + ny * lightDir[1] + nz * lightDir[2]) / norm)
      let level = Math.min(bands - 1, Math.floor(lit * bands))
      if (stripes && Math.floor((ny * 0.94 + nx * 0.34) * 5 + 10) % 2 === 0) level = Math.max(0, level - 1)
      put(img, x, y, mix(dark, light, level / (bands - 1)))
    }
  }
}

export function titleLogo() {
  const img = raster(5123, 1820, 4)

  // The banner rises to the right and its ends lean like the letters.
  const banner = [
    [760, 640],
    [4860, 420],
    [4660, 1240],
    [560, 1460],
  ]
  const violet = hex('#7a3fe0')
  const paleBlue = hex('#bfdcff')
  const rim = hex('#2a1a6e')
  fillPolygon(img, banner, () => rim)
  const inner = insetPolygon(banner, 42)
  fillPolygon(img, inner, (x) => mix(violet, paleBlue, Math.min(1, Math.max(0, (x - 560) / 4300))))

  // Letters: 70-pixel blocks, sheared to the banner's lean and turned to its rise.
  const cells = textCells('VANTORLIX')
  const cell = 70
  const textW = cells.columns * cell
  const textH = cells.rows * cell
  const angle = Math.atan2(420 - 640, 4860 - 760)
  const cos = Math.cos(angle)
  const sin = Math.sin(angle)
  const lean = 0.22
  const centre = [2710, 940]
  const letterRim = 22
  const cover = (x, y) => {
    const dx = x + 0.5 - centre[0]
    const dy = y + 0.5 - centre[1]
    const a = dx * cos + dy * sin
    const b = -dx * sin + dy * cos
    return textCoverage(cells, cell, letterRim, a + lean * b + textW / 2, b + textH / 2)
  }
  const shadow = [30, 34]
  const ink = hex('#1e1250')
  const face = hex('#ffffff')
  const faceLow = hex('#e4ddff')
  const x0 = centre[0] - textW / 2 - 400
  const x1 = centre[0] + textW / 2 + 400
  const y0 = centre[1] - textH / 2 - 300
  const y1 = centre[1] + textH / 2 + 300
  for (let y = y0; y < y1; y++) {
    for (let x = x0; x < x1; x++) {
      const here = cover(x, y)
      if (here === 2) {
        const b = -(x + 0.5 - centre[0]) * sin + (y + 0.5 - centre[1]) * cos + textH / 2
        put(img, x, y, b > textH * 0.62 ? faceLow : face)
      } else if (here === 1) {
        put(img, x, y, ink)
      } else if (cover(x - shadow[0], y - shadow[1]) !== 0) {
        put(img, x, y, ink, 150)
      }
    }
  }

  // The ringed planet at the top left: the ring passes behind the planet above its middle, in front below.
  const planet = { x: 640, y: 430, r: 320 }
  const ringAngle = (-18 * Math.PI) / 180
  const ring = { a: 560, b: 150 }
  const ringBack = []
  const ringColor = (p, q) => {
    const e = Math.hypot(p / ring.a, q / ring.b)
    if (e > 1 || e < 0.72) return null
    if (e > 0.84 && e < 0.87) return null
    return e > 0.87 ? hex('#d8e6ff') : hex('#a9b8f0')
  }
  const rc = Math.cos(ringAngle)
  const rs = Math.sin(ringAngle)
  for (let y = planet.y - ring.a; y <= planet.y + ring.a; y++) {
    for (let x = planet.x - ring.a; x <= planet.x + ring.a; x++) {
      const dx = x + 0.5 - planet.x
      const dy = y + 0.5 - planet.y
      const p = dx * rc + dy * rs
      const q = -dx * rs + dy * rc
      const color = ringColor(p, q)
      if (color) ringBack.push([x, y, color, q > 0])
    }
  }
  for (const [x, y, color, front] of ringBack) if (!front) put(img, x, y, color)
  drawSphere(img, planet.x, planet.y, planet.r, hex('#3c1f7a'), hex('#f3a6d9'), 6, true)
  for (const [x, y, color, front] of ringBack) if (front) put(img, x, y, color)

  // The small moon at the bottom right.
  drawSphere(img, 4880, 1560, 150, hex('#3a3f9a'), hex('#dfe8ff'), 5, false)
  return img
}

// ---------------------------------------------------------------------------------------------------------
// The game picture: a ship's deck seen from above, 160 x 120 pixels drawn 4 times larger, no alpha.

const DECK = [
  '....................',
  '.######......######.',
  '.#ffff#......#ffff#.',
  '.#ffff########ffff#.',
  '.#ffffccccccccffff#.',
  '.#ffff########ffff#.',
  '.###c##......##c###.',
  '...#c#........#c#...',
  '.###c##########c###.',
  '.#ffffccccccccffff#.',
  '.#ffff########ffff#.',
  '.#ffff#......#ffff#.',
  '.######......######.',
  '....................',
  '....................',
]

export function gamePicture() {
  const random = mulberry32(0x5eed)
  const small = raster(160, 120, 4)
  const space = hex('#070818')
  const wall = hex('#3a3f58')
  const wallTop = hex('#596080')
  const floor = hex('#8d93a8')
  const floorDark = hex('#777d94')
  const corridor = hex('#6f7488')
  DECK.forEach((line, ty) =>
    [...line].forEach((tile, tx) => {
      const x = tx * 8
      const y = ty * 8
      if (tile === '.') {
        fillRect(small, x, y, 8, 8, space)
        if (random() < 0.35) put(small, x + Math.floor(random() * 8), y + Math.floor(random() * 8), hex('#cfd8ff'))
      } else if (tile === '#') {
        fillRect(small, x, y, 8, 8, wall)
        fillRect(small, x, y, 8, 2, wallTop)
      } else {
        const base = tile === 'f' ? ((tx + ty) % 2 ? floor : floorDark) : corridor
        fillRect(small, x, y, 8, 8, base)
        fillRect(small, x, y, 8, 1, mix(base, [255, 255, 255], 0.18))
        fillRect(small, x, y + 7, 8, 1, shade(base, 0.8))
        if (random() < 0.2) put(small, x + 1 + Math.floor(random() * 6), y + 2 + Math.floor(random() * 4), shade(base, 0.85))
      }
    }),
  )

  // Round tables in the two upper rooms, consoles in the lower ones, a few crates.
  const table = hex('#c9ccd8')
  for (const [cx, cy] of [
    [32, 28],
    [128, 28],
  ]) {
    for (let y = -5; y <= 5; y++) for (let x = -5; x <= 5; x++) if (x * x + y * y <= 26) put(small, cx + x, cy + y, table)
    for (let y = -3; y <= 3; y++) for (let x = -3; x <= 3; x++) if (x * x + y * y <= 9) put(small, cx + x, cy + y, shade(table, 0.85))
  }
  for (const [x, y] of [
    [20, 74],
    [36, 74],
    [116, 74],
    [132, 74],
  ]) {
    fillRect(small, x, y, 8, 5, hex('#2c3145'))
    fillRect(small, x + 1, y + 1, 6, 2, hex('#47e0c8'))
  }
  for (const [x, y] of [
    [18, 88],
    [138, 88],
    [40, 20],
  ]) {
    fillRect(small, x, y, 6, 6, hex('#a0703c'))
    fillRect(small, x, y, 6, 1, hex('#c99a5c'))
    fillRect(small, x + 2, y + 1, 2, 5, hex('#80552a'))
  }

  // Crew seen from above: suit, backpack behind, visor ahead.
  const crew = [
    [26, 40, '#d3262f'],
    [60, 36, '#2a5ee0'],
    [120, 44, '#22a24a'],
    [36, 84, '#f2d83a'],
    [98, 76, '#d23ad2'],
  ]
  for (const [cx, cy, color] of crew) {
    const suit = hex(color)
    for (let y = -3; y <= 3; y++) for (let x = -3; x <= 3; x++) if (x * x + y * y <= 10) put(small, cx + x, cy + y, suit)
    fillRect(small, cx - 5, cy - 2, 2, 4, shade(suit, 0.55))
    fillRect(small, cx + 1, cy - 1, 3, 2, VISOR)
    put(small, cx + 3, cy - 1, GLINT)
  }

  const picture = raster(640, 480, 3)
  for (let y = 0; y < 480; y++) {
    for (let x = 0; x < 640; x++) {
      const s = ((y >> 2) * 160 + (x >> 2)) * 4
      put(picture, x, y, [small.data[s], small.data[s + 1], small.data[s + 2]])
    }
  }
  return picture
}

// ---------------------------------------------------------------------------------------------------------
// The logo as Home draws it

// Home draws the logo 550 px wide; twice that keeps it sharp on a display of pixel ratio 2 as well.
export const DRAWN_LOGO_WIDTH = 1100

// Each output pixel is the area average of the source pixels it covers (fractions at its edges included),
// with the colours weighted by their alpha, so the transparent ground leaves no dark fringe. That is what a
// good scaler of the web view does when it draws the full picture at this size.
function areaWeights(from, to) {
  const scale = from / to
  return Array.from({ length: to }, (_, i) => {
    const start = i * scale
    const end = start + scale
    const taps = []
    for (let s = Math.floor(start); s < Math.min(from, Math.ceil(end)); s++) {
      taps.push([s, (Math.min(end, s + 1) - Math.max(start, s)) / scale])
    }
    return taps
  })
}

export function scalePicture(picture, width, height) {
  const { width: w, height: h, data } = picture
  const across = areaWeights(w, width)
  const down = areaWeights(h, height)
  // Rows first: premultiplied sums of each source row at the output's columns.
  const rows = new Float64Array(width * h * 4)
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < width; x++) {
      let r = 0, g = 0, b = 0, a = 0
      for (const [s, weight] of across[x]) {
        const i = (y * w + s) * 4
        const wa = weight * data[i + 3]
        r += wa * data[i]
        g += wa * data[i + 1]
        b += wa * data[i + 2]
        a += wa
      }
      const o = (y * width + x) * 4
      rows[o] = r
      rows[o + 1] = g
      rows[o + 2] = b
      rows[o + 3] = a
    }
  }
  const out = raster(width, height, 4)
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      let r = 0, g = 0, b = 0, a = 0
      for (const [s, weight] of down[y]) {
        const i = (s * width + x) * 4
        r += weight * rows[i]
        g += weight * rows[i + 1]
        b += weight * rows[i + 2]
        a += weight * rows[i + 3]
      }
      const o = (y * width + x) * 4
      if (a > 0) {
        out.data[o] = Math.min(255, Math.round(r / a))
        out.data[o + 1] = Math.min(255, Math.round(g / a))
        out.data[o + 2] = Math.min(255, Math.round(b / a))
      }
      out.data[o + 3] = Math.min(255, Math.round(a))
    }
  }
  return out
}

/** The logo at the size Home draws it, from the full picture. */
export function drawnLogo(picture) {
  return scalePicture(picture, DRAWN_LOGO_WIDTH, Math.round((DRAWN_LOGO_WIDTH * picture.height) / picture.width))
}

// ---------------------------------------------------------------------------------------------------------

export function dataUri(img) {
  return `data:image/png;base64,${encodePng(img).toString('base64')}`
}

/** The source text of src/assets/sprites.ts. */
export function spritesModule() {
  const list = (suits, draw) => suits.map(([name, color]) => `  // ${name}\n  '${dataUri(draw(color))}',`).join('\n')
  return `// Generated by scripts/make-images.mjs: edit the script and run it, not this file.

/** Walk cycles: four 32 x 32 frames side by side, suit yellow, then red. */
export const walkSheets = [
${list(WALK_SUITS, walkSheet)}
] as const

/** Still figures, 32 x 32: orange-red, yellow, green, blue, magenta, lime, red. */
export const backgroundSprites = [
${list(STILL_SUITS, stillSprite)}
] as const
`
}

function main() {
  const web = join(dirname(fileURLToPath(import.meta.url)), '..')
  const write = (relative, contents) => {
    const file = join(web, relative)
    mkdirSync(dirname(file), { recursive: true })
    writeFileSync(file, contents)
    console.log(`${relative}: ${contents.length} bytes`)
  }
  write('src/assets/sprites.ts', spritesModule())
  write('public/assets/game-BGHpYt-S.png', encodePng(gamePicture()))
  const logo = titleLogo()
  write('src/assets/logo.png', encodePng(logo))
  write('src/assets/logo-drawn.png', encodePng(drawnLogo(logo)))
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) main()
