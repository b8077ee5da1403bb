// The title logo: the name in block letters on a slanted banner, a ringed planet and a small moon.

import { fillPolygon, hex, insetPolygon, mix, put, raster } from './draw.mjs'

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
