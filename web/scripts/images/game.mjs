// The game picture: a ship's deck seen from above, 160 x 120 pixels drawn 4 times larger, no alpha.

import { fillRect, hex, mix, put, raster, shade } from './draw.mjs'
import { mulberry32 } from './random.mjs'
import { GLINT, VISOR } from './figure.mjs'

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
