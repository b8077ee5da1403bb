// The figure: a helmeted crew member seen from the side, facing right, 16 x 20 pixels before its outline.
//   S suit, L suit highlight, D suit shade, B backpack, V visor, W visor rim, G visor glint

import { alphaAt, hex, mix, put, raster, shade } from './draw.mjs'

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

export const VISOR = hex('#9fd3ea')
const VISOR_RIM = hex('#4f7fa6')
export const GLINT = hex('#ffffff')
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
