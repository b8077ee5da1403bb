// What the tests look at inside the inlined fonts, as fontTools reads them (font_facts.py beside this file).
import { execFileSync } from 'node:child_process'
import { resolve } from 'node:path'

// Debian's interpreter, where python3-fonttools is installed (as make-fonts.py is run).
const python = '/usr/bin/python3'
const script = resolve(__dirname, 'font_facts.py')

export interface Point {
  x: number
  y: number
}

export interface FontFacts {
  /** The Windows Unicode entries of the name table, by name id. */
  names: Map<number, string>
  /** From the OS/2 table. */
  weightClass: number
  /** From the head table. */
  unitsPerEm: number
  /** From the hhea table. */
  ascent: number
  descent: number
  /** Code point -> glyph id, for each Unicode character map (format 4 or 12). */
  characterMaps: Map<number, number>[]
  /** The contours of the glyphs of the code points asked for, as polygons of their points. */
  outlines: Map<number, Point[][]>
}

interface Printed {
  names: Record<string, string>
  weightClass: number
  unitsPerEm: number
  ascent: number
  descent: number
  characterMaps: [number, number][][]
  outlines: Record<string, [number, number][][]>
}

/** Reads a WOFF2 font, with the outlines of the glyphs that draw `outlined` code points. */
export function readFont(bytes: Uint8Array, outlined: number[] = []): FontFacts {
  const printed = JSON.parse(
    execFileSync(python, [script, ...outlined.map(String)], { input: bytes, timeout: 60_000 }).toString('utf8'),
  ) as Printed
  return {
    names: new Map(Object.entries(printed.names).map(([id, text]) => [Number(id), text])),
    weightClass: printed.weightClass,
    unitsPerEm: printed.unitsPerEm,
    ascent: printed.ascent,
    descent: printed.descent,
    characterMaps: printed.characterMaps.map((pairs) => new Map(pairs)),
    outlines: new Map(
      Object.entries(printed.outlines).map(([code, contours]) => [
        Number(code),
        contours.map((contour) => contour.map(([x, y]) => ({ x, y }))),
      ]),
    ),
  }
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
