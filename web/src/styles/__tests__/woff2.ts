// Just enough of a WOFF2 reader for the tests to look inside the inlined fonts: the table directory, the
// tables stored without a transform, the character map, the names and simple glyph outlines.
import { brotliDecompressSync } from 'node:zlib'

const KNOWN_TAGS = [
  'cmap', 'head', 'hhea', 'hmtx', 'maxp', 'name', 'OS/2', 'post', 'cvt ', 'fpgm', 'glyf', 'loca', 'prep',
  'CFF ', 'VORG', 'EBDT', 'EBLC', 'gasp', 'hdmx', 'kern', 'LTSH', 'PCLT', 'VDMX', 'vhea', 'vmtx', 'BASE',
  'GDEF', 'GPOS', 'GSUB', 'EBSC', 'JSTF', 'MATH', 'CBDT', 'CBLC', 'COLR', 'CPAL', 'SVG ', 'sbix', 'acnt',
  'avar', 'bdat', 'bloc', 'bsln', 'cvar', 'fdsc', 'feat', 'fmtx', 'fvar', 'gvar', 'hsty', 'just', 'lcar',
  'mort', 'morx', 'opbd', 'prop', 'trak', 'Zapf', 'Silf', 'Glat', 'Gloc', 'Feat', 'Sill',
]

export interface Woff2Font {
  /** Tables stored as they are in the font; a transformed table is listed in `transformed` instead. */
  tables: Map<string, DataView>
  transformed: Set<string>
}

export interface Point {
  x: number
  y: number
}

function view(bytes: Uint8Array, offset = 0, length = bytes.length - offset): DataView {
  return new DataView(bytes.buffer, bytes.byteOffset + offset, length)
}

export function readWoff2(bytes: Uint8Array): Woff2Font {
  const header = view(bytes)
  if (header.getUint32(0) !== 0x774f4632) throw new Error('not a WOFF2 font')
  const numTables = header.getUint16(12)
  const compressedSize = header.getUint32(20)
  let pos = 48

  const base128 = (): number => {
    let value = 0
    for (let i = 0; i < 5; i++) {
      const byte = header.getUint8(pos++)
      value = value * 128 + (byte & 0x7f)
      if ((byte & 0x80) === 0) return value
    }
    throw new Error('UIntBase128 longer than 5 bytes')
  }

  const entries: { tag: string; length: number; transformed: boolean }[] = []
  for (let i = 0; i < numTables; i++) {
    const flags = header.getUint8(pos++)
    let tag = KNOWN_TAGS[flags & 0x3f]
    if ((flags & 0x3f) === 63) {
      tag = String.fromCharCode(...bytes.subarray(pos, pos + 4))
      pos += 4
    }
    if (tag === undefined) throw new Error(`unknown table index ${flags & 0x3f}`)
    const version = flags >> 6
    const origLength = base128()
    // For glyf and loca version 3 is the null transform; for every other table version 0 is.
    const transformed = tag === 'glyf' || tag === 'loca' ? version !== 3 : version !== 0
    const length = transformed ? base128() : origLength
    entries.push({ tag, length, transformed })
  }

  const data = new Uint8Array(brotliDecompressSync(bytes.subarray(pos, pos + compressedSize)))
  const font: Woff2Font = { tables: new Map(), transformed: new Set() }
  let offset = 0
  for (const { tag, length, transformed } of entries) {
    if (transformed) font.transformed.add(tag)
    else font.tables.set(tag, view(data, offset, length))
    offset += length
  }
  if (offset !== data.length) throw new Error('table lengths do not add up to the decompressed data')
  return font
}

export function table(font: Woff2Font, tag: string): DataView {
  const found = font.tables.get(tag)
  if (!found) throw new Error(`no untransformed table ${tag}`)
  return found
}

/** Code point -> glyph id, for each Unicode subtable (format 4 or 12) of the character map. */
export function cmapSubtables(font: Woff2Font): Map<number, number>[] {
  const cmap = table(font, 'cmap')
  const result: Map<number, number>[] = []
  for (let i = 0; i < cmap.getUint16(2); i++) {
    const platform = cmap.getUint16(4 + i * 8)
    const encoding = cmap.getUint16(6 + i * 8)
    const at = cmap.getUint32(8 + i * 8)
    const unicode = platform === 0 || (platform === 3 && (encoding === 1 || encoding === 10))
    const format = cmap.getUint16(at)
    if (!unicode) continue
    const map = new Map<number, number>()
    if (format === 4) {
      const segments = cmap.getUint16(at + 6) / 2
      const ends = at + 14
      const starts = ends + segments * 2 + 2
      const deltas = starts + segments * 2
      const rangeOffsets = deltas + segments * 2
      for (let s = 0; s < segments; s++) {
        const end = cmap.getUint16(ends + s * 2)
        const start = cmap.getUint16(starts + s * 2)
        const delta = cmap.getUint16(deltas + s * 2)
        const rangeOffset = cmap.getUint16(rangeOffsets + s * 2)
        for (let c = start; c <= end && c !== 0xffff; c++) {
          let glyph = 0
          if (rangeOffset === 0) glyph = (c + delta) & 0xffff
          else {
            const raw = cmap.getUint16(rangeOffsets + s * 2 + rangeOffset + (c - start) * 2)
            glyph = raw === 0 ? 0 : (raw + delta) & 0xffff
          }
          if (glyph !== 0) map.set(c, glyph)
        }
      }
    } else if (format === 12) {
      for (let g = 0; g < cmap.getUint32(at + 12); g++) {
        const group = at + 16 + g * 12
        const first = cmap.getUint32(group)
        for (let c = first; c <= cmap.getUint32(group + 4); c++) map.set(c, cmap.getUint32(group + 8) + c - first)
      }
    } else continue
    result.push(map)
  }
  return result
}

/** The Windows Unicode entries of the name table, by name id. */
export function names(font: Woff2Font): Map<number, string> {
  const name = table(font, 'name')
  const strings = name.getUint16(4)
  const result = new Map<number, string>()
  for (let i = 0; i < name.getUint16(2); i++) {
    const record = 6 + i * 12
    if (name.getUint16(record) !== 3 || name.getUint16(record + 2) !== 1) continue
    const length = name.getUint16(record + 8)
    const start = strings + name.getUint16(record + 10)
    let text = ''
    for (let j = 0; j < length; j += 2) text += String.fromCharCode(name.getUint16(start + j))
    result.set(name.getUint16(record + 6), text)
  }
  return result
}

/** The contours of a simple glyph as polygons of its points (only outlines made of straight lines). */
export function glyphContours(font: Woff2Font, glyph: number): Point[][] {
  const longOffsets = table(font, 'head').getInt16(50) === 1
  const loca = table(font, 'loca')
  const glyf = table(font, 'glyf')
  const offsetOf = (g: number) => (longOffsets ? loca.getUint32(g * 4) : loca.getUint16(g * 2) * 2)
  const start = offsetOf(glyph)
  if (offsetOf(glyph + 1) === start) return []
  const contours = glyf.getInt16(start)
  if (contours < 0) throw new Error('composite glyphs are not read')

  const endPoints: number[] = []
  for (let i = 0; i < contours; i++) endPoints.push(glyf.getUint16(start + 10 + i * 2))
  const count = (endPoints[endPoints.length - 1] ?? -1) + 1
  let pos = start + 10 + contours * 2
  pos += 2 + glyf.getUint16(pos)

  const flags: number[] = []
  while (flags.length < count) {
    const flag = glyf.getUint8(pos++)
    flags.push(flag)
    if (flag & 8) for (let repeat = glyf.getUint8(pos++); repeat > 0; repeat--) flags.push(flag)
  }
  const coordinates = (shortBit: number, sameBit: number): number[] => {
    const values: number[] = []
    let value = 0
    for (const flag of flags) {
      if (flag & shortBit) {
        const delta = glyf.getUint8(pos++)
        value += flag & sameBit ? delta : -delta
      } else if (!(flag & sameBit)) {
        value += glyf.getInt16(pos)
        pos += 2
      }
      values.push(value)
    }
    return values
  }
  const xs = coordinates(2, 16)
  const ys = coordinates(4, 32)

  const result: Point[][] = []
  let first = 0
  for (const last of endPoints) {
    const contour: Point[] = []
    for (let i = first; i <= last; i++) contour.push({ x: xs[i] ?? 0, y: ys[i] ?? 0 })
    result.push(contour)
    first = last + 1
  }
  return result
}

/** Whether a point is inside the outline by the non-zero rule that TrueType fills with. */
export function isInside(contours: Point[][], p: Point): boolean {
  let winding = 0
  for (const contour of contours) {
    contour.forEach((a, i) => {
      const b = contour[(i + 1) % contour.length] ?? a
      const side = (b.x - a.x) * (p.y - a.y) - (p.x - a.x) * (b.y - a.y)
      if (a.y <= p.y && b.y > p.y && side > 0) winding++
      else if (a.y > p.y && b.y <= p.y && side < 0) winding--
    })
  }
  return winding !== 0
}
