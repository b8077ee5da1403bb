// Drawing on rasters: `{ width, height, channels, data }` with 8-bit channels, RGB or RGBA.

export function hex(text) {
  const v = parseInt(text.slice(1), 16)
  return [(v >> 16) & 0xff, (v >> 8) & 0xff, v & 0xff]
}

export function mix(a, b, t) {
  return a.map((v, i) => Math.round(v + (b[i] - v) * t))
}

export function shade(color, factor) {
  return color.map((v) => Math.round(v * factor))
}

export function raster(width, height, channels) {
  return { width, height, channels, data: new Uint8Array(width * height * channels) }
}

export function put(img, x, y, rgb, alpha = 255) {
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

export function alphaAt(img, x, y) {
  if (x < 0 || y < 0 || x >= img.width || y >= img.height) return 0
  return img.data[(y * img.width + x) * 4 + 3]
}

export function fillRect(img, x, y, w, h, rgb) {
  for (let j = y; j < y + h; j++) for (let i = x; i < x + w; i++) put(img, i, j, rgb)
}

/** Fills a convex polygon; `color(x, y)` answers the colour of each pixel. */
export function fillPolygon(img, points, color) {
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
export function insetPolygon(points, d) {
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
