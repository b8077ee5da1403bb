#!/usr/bin/python3
"""Prints, as JSON, what the style tests look at inside a WOFF2 font read from standard input.

    /usr/bin/python3 font_facts.py [CODE_POINT...] < font.woff2

fontTools, the library make-fonts.py writes the fonts with, does the reading (Debian's python3-fonttools).
The outlines are those of the glyphs that the font's best character map gives the code points named on the
command line: every point of each contour, on the curve or off it, in order.
"""

import io
import json
import sys

from fontTools.ttLib import TTFont

# The character-map formats that map code points to glyphs by themselves.
CHARACTER_MAP_FORMATS = (4, 12)


def main() -> None:
    font = TTFont(io.BytesIO(sys.stdin.buffer.read()))
    if font.flavor != "woff2":
        raise SystemExit("not a WOFF2 font")

    names = {}
    for record in font["name"].names:
        if record.platformID == 3 and record.platEncID == 1:
            names[record.nameID] = record.toUnicode()

    # A code point mapped to glyph 0 is one the font does not draw.
    character_maps = [
        [[code, font.getGlyphID(glyph)] for code, glyph in sorted(table.cmap.items()) if font.getGlyphID(glyph)]
        for table in font["cmap"].tables
        if table.isUnicode() and table.format in CHARACTER_MAP_FORMATS
    ]

    outlines = {}
    best = font.getBestCmap()
    glyf = font["glyf"]
    for code in (int(arg, 0) for arg in sys.argv[1:]):
        if code not in best:
            continue
        coordinates, ends, _flags = glyf[best[code]].getCoordinates(glyf)
        contours, first = [], 0
        for last in ends:
            contours.append([[x, y] for x, y in coordinates[first : last + 1]])
            first = last + 1
        outlines[code] = contours

    json.dump(
        {
            "names": names,
            "weightClass": font["OS/2"].usWeightClass,
            "unitsPerEm": font["head"].unitsPerEm,
            "ascent": font["hhea"].ascent,
            "descent": font["hhea"].descent,
            "characterMaps": character_maps,
            "outlines": outlines,
        },
        sys.stdout,
    )


main()
