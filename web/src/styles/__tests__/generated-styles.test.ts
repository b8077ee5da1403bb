import { readFileSync } from 'node:fs'
import { resolve } from 'node:path'
import { describe, expect, it } from 'vitest'
import { isInside, readFont } from './fontFacts'

interface Rule {
  selector: string
  declarations: Map<string, string>
}

function readSheet(name: string): string {
  return readFileSync(resolve(__dirname, '..', name), 'utf8')
}

function parseRules(css: string): Rule[] {
  const plain = css.replace(/\/\*[\s\S]*?\*\//g, '')
  return [...plain.matchAll(/([^{}]+)\{([^{}]*)\}/g)].map(([, selector = '', body = '']) => ({
    selector: selector.trim(),
    declarations: new Map(
      body
        // A data URI holds a ';' of its own.
        .split(/;(?![^()]*\))/)
        .map((d) => d.trim())
        .filter((d) => d !== '')
        .map((d): [string, string] => {
          const colon = d.indexOf(':')
          return [d.slice(0, colon).trim(), d.slice(colon + 1).trim()]
        }),
    ),
  }))
}

/** The one `url(data:…;base64,…)` of a declaration, decoded. */
function inlined(value: string | undefined): { mime: string; bytes: Uint8Array } {
  const match = /^url\(data:([\w/+.-]+);base64,([A-Za-z0-9+/=]+)\)/.exec(value ?? '')
  if (!match?.[1] || !match[2]) throw new Error(`not an inlined base64 image or font: ${value?.slice(0, 60)}`)
  return { mime: match[1], bytes: new Uint8Array(Buffer.from(match[2], 'base64')) }
}

function cssUnescape(value: string): string {
  return value.replace(/\\([0-9a-fA-F]{1,6}) ?/g, (_, hex: string) => String.fromCodePoint(parseInt(hex, 16)))
}

function unicodeRange(value: string): [number, number][] {
  return value.split(',').map((part) => {
    const [from = '', to = from] = part.trim().replace(/^U\+/i, '').split('-')
    return [parseInt(from, 16), parseInt(to, 16)]
  })
}

const fontsCss = readSheet('fonts.css')
const faces = parseRules(fontsCss).filter((rule) => rule.selector === '@font-face')
const facesOf = (family: string) => faces.filter((face) => face.declarations.get('font-family') === `'${family}'`)

describe('fonts.css', () => {
  it('declares only the Exo 2 faces and the title-bar glyph face, all swapping in', () => {
    expect(faces.map((face) => face.declarations.get('font-family')).sort()).toEqual([
      "'Exo 2'",
      "'Exo 2'",
      "'Vantorlix Glyphs'",
    ])
    for (const face of faces) {
      expect(face.declarations.get('font-display')).toBe('swap')
      expect(face.declarations.get('font-style')).toBe('normal')
      // Nothing may be fetched: the face's only source is the inlined font.
      expect(face.declarations.get('src')).toMatch(/^url\(data:font\/woff2;base64,[^)]+\) format\('woff2'\)$/)
    }
  })

  // One sample letter per subset, inside its face's unicode-range and drawn by that face's font.
  it.each([
    { subset: 'latin', sample: 'é' },
    { subset: 'latin-ext', sample: 'Ł' },
  ])('inlines Exo 2 SemiBold ($subset) covering its own range', ({ sample }) => {
    const code = sample.codePointAt(0) ?? 0
    const face = facesOf('Exo 2').find((f) =>
      unicodeRange(f.declarations.get('unicode-range') ?? '').some(([lo, hi]) => code >= lo && code <= hi),
    )
    expect(face, `no Exo 2 face whose unicode-range holds ${sample}`).toBeDefined()
    expect(face?.declarations.get('font-weight')).toBe('600')

    const font = readFont(inlined(face?.declarations.get('src')).bytes)
    expect(font.names.get(16) ?? font.names.get(1)).toBe('Exo 2')
    expect(font.weightClass).toBe(600)
    for (const subtable of font.characterMaps) expect(subtable.has(code)).toBe(true)
  })

  describe('title-bar glyph font', () => {
    const [face] = facesOf('Vantorlix Glyphs')
    const font = readFont(inlined(face?.declarations.get('src')).bytes, [0xe921, 0xe8bb])

    it('maps exactly the minimize and close code points, on a 2048-unit em', () => {
      expect(font.names.get(1)).toBe('Vantorlix Glyphs')
      expect(font.unitsPerEm).toBe(2048)
      const subtables = font.characterMaps
      expect(subtables.length).toBeGreaterThan(0)
      for (const subtable of subtables) expect([...subtable.keys()].sort()).toEqual([0xe8bb, 0xe921])
    })

    // Points as fractions of the em box (x from the left, y from the bottom of the descent to the ascent).
    it.each([
      {
        glyph: 'minimize',
        code: 0xe921,
        inside: [[0.5, 0.5], [0.03, 0.5], [0.97, 0.5]],
        outside: [[0.5, 0.6], [0.5, 0.4], [0.5, 0.9], [0.5, 0.1]],
      },
      {
        glyph: 'close',
        code: 0xe8bb,
        inside: [[0.5, 0.5], [0.15, 0.15], [0.85, 0.85], [0.15, 0.85], [0.85, 0.15]],
        // Edge middles and points a little off the diagonals stay blank: two strokes, not a filled square.
        outside: [[0.5, 0.9], [0.5, 0.1], [0.1, 0.5], [0.9, 0.5], [0.5, 0.35], [0.35, 0.5]],
      },
    ])('draws the $glyph glyph as thin strokes', ({ code, inside, outside }) => {
      const { ascent, descent } = font
      const contours = font.outlines.get(code) ?? []
      const at = ([fx = 0, fy = 0]: number[]) => ({ x: fx * 2048, y: descent + fy * (ascent - descent) })
      expect(ascent - descent).toBe(2048)
      for (const p of inside) expect(isInside(contours, at(p)), `(${p}) should be inked`).toBe(true)
      for (const p of outside) expect(isInside(contours, at(p)), `(${p}) should be blank`).toBe(false)
    })
  })
})

describe('flags.css', () => {
  const flagsCss = readSheet('flags.css')
  const rules = parseRules(flagsCss)
  const rule = (selector: string) => rules.find((r) => r.selector === selector)?.declarations

  it('starts with the flag sheet license notice', () => {
    const notice = /^\/\*[\s\S]*?\*\//.exec(flagsCss)?.[0] ?? ''
    expect(notice).toContain('The MIT License')
    expect(notice).toContain('The above copyright notice and this permission notice shall be included')
  })

  it('keeps the sheet base rules for the 4:3 box and its square form', () => {
    const fi = rule('.fi')
    expect(fi?.get('display')).toBe('inline-block')
    expect(parseFloat(fi?.get('width') ?? '')).toBeCloseTo(4 / 3, 5)
    expect(fi?.get('width')).toMatch(/em$/)
    // The line height makes the box 1 em high, but only around a blank that white-space collapsing keeps.
    expect(fi?.get('line-height')).toBe('1em')
    expect(cssUnescape(rule('.fi:before')?.get('content') ?? '')).toBe('"\u00a0"')
    expect(fi?.get('background-size')).toBe('contain')
    expect(fi?.get('background-position')).toBe('50%')
    expect(fi?.get('background-repeat')).toBe('no-repeat')
    expect(rule('.fi.fis')?.get('width')).toBe('1em')
  })

  it('holds the gb and fr flags and no other', () => {
    const codes = new Set([...flagsCss.matchAll(/\.fi-([a-z]+)/g)].map((m) => m[1]))
    expect([...codes].sort()).toEqual(['fr', 'gb'])
    expect(rules.filter((r) => r.selector.startsWith('.fi-')).map((r) => r.selector)).toEqual([
      '.fi-gb',
      '.fi-gb.fis',
      '.fi-fr',
      '.fi-fr.fis',
    ])
  })

  it.each([
    { selector: '.fi-gb', code: 'gb', ratio: 4 / 3 },
    { selector: '.fi-gb.fis', code: 'gb', ratio: 1 },
    { selector: '.fi-fr', code: 'fr', ratio: 4 / 3 },
    { selector: '.fi-fr.fis', code: 'fr', ratio: 1 },
  ])('inlines the $selector image as an SVG of its own country and shape', ({ selector, code, ratio }) => {
    const { mime, bytes } = inlined(rule(selector)?.get('background-image'))
    expect(mime).toBe('image/svg+xml')
    const doc = new DOMParser().parseFromString(new TextDecoder().decode(bytes), 'image/svg+xml')
    expect(doc.getElementsByTagName('parsererror')).toHaveLength(0)
    const svg = doc.documentElement
    expect(svg.localName).toBe('svg')
    expect(svg.id).toBe(`flag-icons-${code}`)
    const [, , width = 0, height = 1] = (svg.getAttribute('viewBox') ?? '').split(/\s+/).map(Number)
    expect(width / height).toBeCloseTo(ratio, 5)
  })
})
