// The logo as Home draws it: the full picture scaled down by area averages.

import { raster } from './draw.mjs'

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
