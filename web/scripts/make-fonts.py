#!/usr/bin/python3
"""Writes src/styles/fonts.css and src/styles/flags.css with every font and flag image inlined.

The launcher must look the same offline, so nothing in these sheets is fetched at run time:
- "Exo 2" at weight 600 (latin and latin-ext) comes from the @fontsource/exo-2 package;
- the two title-bar glyphs (U+E921 minimize, U+E8BB close) come from a font drawn here, "Vantorlix Glyphs",
  the last entry of the title bar's font stack, for systems without the Windows icon fonts;
- the flags "gb" and "fr" (4:3 and square) come from the flag-icons package, with that sheet's base rules.

Run with Debian's interpreter (python3-fonttools, python3-brotli):
    /usr/bin/python3 web/scripts/make-fonts.py [--modules DIR] [--out DIR]
The output is deterministic, so the committed sheets can be compared with a fresh run.
"""

import argparse
import base64
import io
import json
import math
import re
import sys
from pathlib import Path

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont

WEB = Path(__file__).resolve().parent.parent

EXO_PACKAGE = "@fontsource/exo-2"
EXO_SUBSETS = ("latin", "latin-ext")
EXO_WEIGHT = 600

FLAG_PACKAGE = "flag-icons"
FLAG_CODES = ("gb", "fr")
# The sheet's own rules that give `fi` its box and `fis` its square form; `fib` (a background-only variant)
# is not used by the interface.
FLAG_BASE_SELECTORS = (".fi", ".fi:before", ".fi.fis")

GLYPH_FAMILY = "Vantorlix Glyphs"
UNITS_PER_EM = 2048
ASCENT = 1638
DESCENT = -410
# Both glyphs are drawn on the em box, centred on its middle, so they sit on the centre of the line box
# whatever line height the title bar gives them.
CENTRE_Y = (ASCENT + DESCENT) // 2
# About one pixel at the title bar's 10 px size.
STROKE = 205
MINIMIZE = 0xE921
CLOSE = 0xE8BB
# Fixed so that a rebuild gives the same bytes (seconds since 1904-01-01, the font clock's epoch).
FONT_TIMESTAMP = 3_850_000_000


def package_version(modules: Path, package: str) -> str:
    return json.loads((modules / package / "package.json").read_text(encoding="utf-8"))["version"]


def data_uri(mime: str, payload: bytes) -> str:
    return f"data:{mime};base64,{base64.b64encode(payload).decode('ascii')}"


def css_comment(text: str) -> str:
    if "*/" in text:
        raise ValueError("text would end the comment early")
    return "/*\n" + "\n".join((" * " + line).rstrip() for line in text.strip().splitlines()) + "\n */\n"


# --- the title-bar glyph font ---------------------------------------------------------------------------


def draw_polygon(points: list[tuple[int, int]]) -> TTGlyphPen:
    pen = TTGlyphPen(None)
    pen.moveTo(points[0])
    for point in points[1:]:
        pen.lineTo(point)
    pen.closePath()
    return pen


def minimize_outline() -> list[tuple[int, int]]:
    low = CENTRE_Y - STROKE // 2
    high = low + STROKE
    # Clockwise, as TrueType expects of an outer contour.
    return [(0, low), (0, high), (UNITS_PER_EM, high), (UNITS_PER_EM, low)]


def close_outline() -> list[tuple[int, int]]:
    """The two diagonals of the em square as one contour, so no overlap is left to the rasterizer."""
    h = UNITS_PER_EM // 2
    # Horizontal half-width of a 45-degree stroke whose perpendicular width is STROKE.
    w = round(STROKE / 2 * math.sqrt(2))
    relative = [
        (-h, h), (-h + w, h), (0, w), (h - w, h),
        (h, h), (h, h - w), (w, 0), (h, -h + w),
        (h, -h), (h - w, -h), (0, -w), (-h + w, -h),
        (-h, -h), (-h, -h + w), (-w, 0), (-h, h - w),
    ]  # fmt: skip
    return [(x + h, y + CENTRE_Y) for x, y in relative]


def build_glyph_font() -> TTFont:
    order = [".notdef", "uniE921", "uniE8BB"]
    builder = FontBuilder(UNITS_PER_EM, isTTF=True)
    builder.setupGlyphOrder(order)
    builder.setupCharacterMap({MINIMIZE: "uniE921", CLOSE: "uniE8BB"})
    builder.setupGlyf(
        {
            ".notdef": TTGlyphPen(None).glyph(),
            "uniE921": draw_polygon(minimize_outline()).glyph(),
            "uniE8BB": draw_polygon(close_outline()).glyph(),
        }
    )
    glyf = builder.font["glyf"]
    builder.setupHorizontalMetrics(
        {name: (UNITS_PER_EM, getattr(glyf[name], "xMin", 0)) for name in order}
    )
    builder.setupHorizontalHeader(ascent=ASCENT, descent=DESCENT)
    builder.setupNameTable(
        {
            "familyName": GLYPH_FAMILY,
            "styleName": "Regular",
            "uniqueFontIdentifier": f"{GLYPH_FAMILY} Regular 1.000",
            "fullName": f"{GLYPH_FAMILY} Regular",
            "psName": GLYPH_FAMILY.replace(" ", "") + "-Regular",
            "version": "Version 1.000",
        }
    )
    builder.setupOS2(
        version=4,
        sTypoAscender=ASCENT,
        sTypoDescender=DESCENT,
        sTypoLineGap=0,
        usWinAscent=ASCENT,
        usWinDescent=-DESCENT,
        fsSelection=0x40 | 0x80,  # REGULAR, USE_TYPO_METRICS
        achVendID="NONE",
    )
    builder.setupPost()
    builder.font["head"].created = FONT_TIMESTAMP
    builder.font["head"].modified = FONT_TIMESTAMP
    return builder.font


def compress_glyph_font(font: TTFont) -> tuple[str, bytes]:
    """The font as a web font: WOFF2 when brotli is present, else WOFF."""
    try:
        from fontTools.ttLib.woff2 import WOFF2FlavorData

        # A two-glyph font gains nothing from the glyf transform; without it the outlines stay readable
        # straight from the WOFF2 data.
        font.flavor = "woff2"
        font.flavorData = WOFF2FlavorData(transformedTables=set())
        fmt = "woff2"
    except ImportError:
        font.flavor = "woff"
        font.flavorData = None
        fmt = "woff"
    out = io.BytesIO()
    font.save(out, reorderTables=True)
    return fmt, out.getvalue()


# --- the sheets -------------------------------------------------------------------------------------------


def unicode_ranges(modules: Path) -> dict[str, str]:
    return json.loads((modules / EXO_PACKAGE / "unicode.json").read_text(encoding="utf-8"))


def font_face(family: str, weight: str, fmt: str, payload: bytes, unicode_range: str | None = None) -> str:
    lines = [
        "@font-face {",
        f"  font-family: '{family}';",
        "  font-style: normal;",
        "  font-display: swap;",
        f"  font-weight: {weight};",
        f"  src: url({data_uri('font/' + fmt, payload)}) format('{fmt}');",
    ]
    if unicode_range:
        lines.append(f"  unicode-range: {unicode_range};")
    lines.append("}")
    return "\n".join(lines) + "\n"


def make_fonts_css(modules: Path) -> str:
    exo_version = package_version(modules, EXO_PACKAGE)
    license_text = (modules / EXO_PACKAGE / "LICENSE").read_text(encoding="utf-8")
    # The package's notice repeats itself once per source file; its first sentence is the whole of it.
    copyright_line = re.match(r"Copyright[^(]*\([^)]*\)", license_text.strip()).group(0)
    header = css_comment(
        f"""
Generated by web/scripts/make-fonts.py; do not edit, run the script again instead.
"Exo 2" {EXO_WEIGHT} ({", ".join(EXO_SUBSETS)}) from {EXO_PACKAGE} {exo_version}.
{copyright_line}
Licensed under the SIL Open Font License, Version 1.1 (the LICENSE file of that package).
"{GLYPH_FAMILY}": the title bar's minimize (U+E921) and close (U+E8BB) glyphs, drawn by the script.
"""
    )
    ranges = unicode_ranges(modules)
    faces = []
    for subset in EXO_SUBSETS:
        woff2 = (modules / EXO_PACKAGE / "files" / f"exo-2-{subset}-{EXO_WEIGHT}-normal.woff2").read_bytes()
        faces.append(f"/* Exo 2 {subset} */\n" + font_face("Exo 2", str(EXO_WEIGHT), "woff2", woff2, ranges[subset]))
    fmt, glyphs = compress_glyph_font(build_glyph_font())
    # One face for every weight, so no weight the title bar asks for makes the browser embolden it.
    faces.append(f"/* {GLYPH_FAMILY} */\n" + font_face(GLYPH_FAMILY, "100 900", fmt, glyphs))
    return header + "\n" + "\n".join(faces)


RULE = re.compile(r"([^{}]+)\{([^{}]*)\}")


def sheet_rules(css: str) -> dict[str, str]:
    """Selector list -> declarations of each plain rule of the sheet, comments dropped."""
    css = re.sub(r"/\*.*?\*/", "", css, flags=re.S)
    return {" ".join(sel.split()): body for sel, body in RULE.findall(css)}


def declarations(body: str) -> list[str]:
    """The declarations of a rule with CSS white space collapsed and every non-ASCII character escaped."""

    def one(declaration: str) -> str:
        # Only CSS's own white space: the no-break space of `.fi:before` is what gives the flag box its line.
        text = re.sub(r"[ \t\r\n\f]+", " ", declaration).strip(" ")
        # Escaped, the sheet reads the same whatever encoding the page assumes for it.
        return re.sub(r"[^\x00-\x7f]", lambda m: f"\\{ord(m.group()):06x}", text)

    return [one(d) for d in body.split(";") if d.strip(" \t\r\n\f")]


def make_flags_css(modules: Path) -> str:
    package = modules / FLAG_PACKAGE
    version = package_version(modules, FLAG_PACKAGE)
    rules = sheet_rules((package / "css" / "flag-icons.css").read_text(encoding="utf-8"))

    by_selector: dict[str, list[str]] = {}
    for selectors, body in rules.items():
        for selector in (s.strip() for s in selectors.split(",")):
            by_selector.setdefault(selector, []).extend(declarations(body))

    out = [
        css_comment((package / "LICENSE").read_text(encoding="utf-8")),
        css_comment(
            f"""
Generated by web/scripts/make-fonts.py; do not edit, run the script again instead.
From {FLAG_PACKAGE} {version}: its base rules and the flags {", ".join(FLAG_CODES)} only, images inlined.
"""
        ),
    ]
    for selector in FLAG_BASE_SELECTORS:
        if selector not in by_selector:
            raise SystemExit(f"{FLAG_PACKAGE}: the sheet has no rule for {selector}")
        out.append(selector + " {\n" + "".join(f"  {d};\n" for d in by_selector[selector]) + "}\n")

    for code in FLAG_CODES:
        for selector, folder in ((f".fi-{code}", "4x3"), (f".fi-{code}.fis", "1x1")):
            expected = f"url(../flags/{folder}/{code}.svg)"
            if by_selector.get(selector) != [f"background-image: {expected}"]:
                raise SystemExit(f"{FLAG_PACKAGE}: {selector} is not {expected}")
            svg = (package / "flags" / folder / f"{code}.svg").read_bytes()
            out.append(f"{selector} {{\n  background-image: url({data_uri('image/svg+xml', svg)});\n}}\n")
    return "\n".join(out)


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--modules", type=Path, default=WEB / "node_modules", help="node_modules to read")
    parser.add_argument("--out", type=Path, default=WEB / "src" / "styles", help="folder of the two sheets")
    args = parser.parse_args(argv)
    for package in (EXO_PACKAGE, FLAG_PACKAGE):
        if not (args.modules / package / "package.json").is_file():
            parser.error(f"{package} is not installed in {args.modules} (run npm ci in web/)")
    args.out.mkdir(parents=True, exist_ok=True)
    (args.out / "fonts.css").write_text(make_fonts_css(args.modules), encoding="utf-8", newline="\n")
    (args.out / "flags.css").write_text(make_flags_css(args.modules), encoding="utf-8", newline="\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
