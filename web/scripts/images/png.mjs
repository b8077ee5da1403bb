// The PNG encoder. A packaged one (pngjs) scores each row's filters otherwise and deflates with other
// settings, so its files differ from these; the pictures' bytes, and so their hashed asset names, stay as
// they are with this one.

import { crc32, deflateSync } from 'node:zlib'

function chunk(type, data) {
  const head = Buffer.alloc(8)
  head.writeUInt32BE(data.length, 0)
  head.write(type, 4, 'ascii')
  const crc = Buffer.alloc(4)
  crc.writeUInt32BE(crc32(data, crc32(head.subarray(4))), 0)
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

// The byte that filter `type` stores for byte `i` of the row starting at `row`, the row above starting at
// `prev` (-1 for none).
function filtered(type, data, row, prev, i, channels) {
  const x = data[row + i]
  const a = i >= channels ? data[row + i - channels] : 0
  const b = prev >= 0 ? data[prev + i] : 0
  const c = prev >= 0 && i >= channels ? data[prev + i - channels] : 0
  let v
  if (type === 0) v = x
  else if (type === 1) v = x - a
  else if (type === 2) v = x - b
  else if (type === 3) v = x - ((a + b) >> 1)
  else v = x - paeth(a, b, c)
  return v & 0xff
}

// Each row gets the filter whose output has the smallest sum of magnitudes, the usual heuristic that keeps
// the large flat and gradient areas of the logo small once deflated.
function filterRows(data, width, height, channels) {
  const stride = width * channels
  const out = Buffer.alloc((stride + 1) * height)
  for (let y = 0; y < height; y++) {
    const row = y * stride
    const prev = y > 0 ? row - stride : -1
    let best = 0
    let bestScore = Infinity
    for (let f = 0; f <= 4; f++) {
      let score = 0
      // A filter is given up as soon as it can no longer beat the best one so far.
      for (let i = 0; i < stride && score < bestScore; i++) {
        const v = filtered(f, data, row, prev, i, channels)
        score += v < 128 ? v : 256 - v
      }
      if (score < bestScore) {
        bestScore = score
        best = f
      }
    }
    const start = y * (stride + 1)
    out[start] = best
    for (let i = 0; i < stride; i++) out[start + 1 + i] = filtered(best, data, row, prev, i, channels)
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
