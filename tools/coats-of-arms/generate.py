#!/usr/bin/env python3
"""Renders the coats of arms of Switzerland and the 26 cantons into the library's PNG table.

Each 13 x 13 symbol is rendered by rsvg-convert at a whole-number scale, so that its straight
edges fall on pixel boundaries: the Swiss cross at 10 (130 x 130 px), the cantons at 9
(117 x 117 px), centred on a transparent canvas 144 px high. The RGBA result becomes an 8-bit
palette PNG holding every colour of the rendering exactly (the generator fails above 256),
with a tRNS chunk for the translucent entries; the palette is ordered by alpha, then red, green
and blue, so the output depends on the rendering alone.

Python 3 standard library and rsvg-convert. Run from the repository root, for example
    python3 tools/coats-of-arms/generate.py --symbols ../shared/coats-of-arms \\
        --output ZodivevErov/Sources/ZodivevErov/SwissCoatOfArmsAssetData.cpp
--png-dir writes the 27 PNG files into a folder instead.
"""

import argparse
import base64
import os
import struct
import subprocess
import sys
import zlib

CODES = ["CH", "AG", "AI", "AR", "BE", "BL", "BS", "FR", "GE", "GL", "GR", "JU", "LU", "NE",
         "NW", "OW", "SG", "SH", "SO", "SZ", "TG", "TI", "UR", "VD", "VS", "ZG", "ZH"]
CANVAS_HEIGHT = 144
SYMBOL_SIDE = {"CH": 130}
CANTON_SIDE = 117
BASE64_LINE = 96
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
DOCUMENTED_COMMAND = ("python3 tools/coats-of-arms/generate.py --symbols ../shared/coats-of-arms "
                      "--output ZodivevErov/Sources/ZodivevErov/SwissCoatOfArmsAssetData.cpp")


def render(svg_path, side):
    top = (CANVAS_HEIGHT - side) // 2
    command = ["rsvg-convert", "-w", str(side), "-h", str(side), "--page-width", str(side),
               "--page-height", str(CANVAS_HEIGHT), "--top", str(top), svg_path]
    return subprocess.run(command, check=True, stdout=subprocess.PIPE).stdout


def chunks(png):
    if not png.startswith(PNG_SIGNATURE):
        sys.exit("rsvg-convert did not write a PNG")
    offset = len(PNG_SIGNATURE)
    while offset < len(png):
        (length,) = struct.unpack(">I", png[offset:offset + 4])
        kind = png[offset + 4:offset + 8]
        yield kind, png[offset + 8:offset + 8 + length]
        offset += 12 + length


def paeth(left, up, up_left):
    estimate = left + up - up_left
    distances = (abs(estimate - left), abs(estimate - up), abs(estimate - up_left))
    return (left, up, up_left)[distances.index(min(distances))]


def rgba_rows(png):
    """The rows of an 8-bit RGBA PNG without interlace as lists of (r, g, b, a)."""
    header = None
    data = b""
    for kind, body in chunks(png):
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            data += body
    width, height, depth, colour_type, _, _, interlace = header
    if (depth, colour_type, interlace) != (8, 6, 0):
        sys.exit("expected 8-bit RGBA without interlace from rsvg-convert")
    raw = zlib.decompress(data)
    stride = 4 * width
    rows = []
    previous = bytearray(stride)
    for y in range(height):
        line = raw[y * (stride + 1):(y + 1) * (stride + 1)]
        kind, row = line[0], bytearray(line[1:])
        for i in range(stride):
            left = row[i - 4] if i >= 4 else 0
            up = previous[i]
            up_left = previous[i - 4] if i >= 4 else 0
            predictor = {0: 0, 1: left, 2: up, 3: (left + up) // 2,
                         4: paeth(left, up, up_left)}[kind]
            row[i] = (row[i] + predictor) & 0xFF
        rows.append([tuple(row[x:x + 4]) for x in range(0, stride, 4)])
        previous = row
    return width, height, rows


def png_chunk(kind, body):
    return (struct.pack(">I", len(body)) + kind + body +
            struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))


def palette_png(width, height, rows):
    colours = sorted({pixel for row in rows for pixel in row}, key=lambda c: (c[3], c[:3]))
    if len(colours) > 256:
        sys.exit(f"{len(colours)} colours do not fit a palette")
    index = {colour: i for i, colour in enumerate(colours)}
    translucent = [c[3] for c in colours if c[3] < 255]
    scanlines = b"".join(b"\x00" + bytes(index[pixel] for pixel in row) for row in rows)
    return (PNG_SIGNATURE +
            png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 3, 0, 0, 0)) +
            png_chunk(b"PLTE", b"".join(bytes(c[:3]) for c in colours)) +
            (png_chunk(b"tRNS", bytes(translucent)) if translucent else b"") +
            png_chunk(b"IDAT", zlib.compress(scanlines, 9)) +
            png_chunk(b"IEND", b""))


def read_manifest(symbols):
    with open(os.path.join(symbols, "MANIFEST.tsv"), encoding="utf-8") as f:
        lines = [line.rstrip("\n").split("\t") for line in f if line.strip()]
    columns = lines[0]
    return {row[columns.index("local_path")]: dict(zip(columns, row)) for row in lines[1:]}


def coats_of_arms(symbols):
    """(code, PNG bytes) in table order."""
    result = []
    for code in CODES:
        side = SYMBOL_SIDE.get(code, CANTON_SIDE)
        width, height, rows = rgba_rows(render(os.path.join(symbols, code.lower() + ".svg"), side))
        if (width, height) != (side, CANVAS_HEIGHT):
            sys.exit(f"{code}: rendered {width} x {height}, expected {side} x {CANVAS_HEIGHT}")
        result.append((code, palette_png(width, height, rows)))
    return result


def render_cpp(source, pngs):
    items = []
    for code, png in pngs:
        text = base64.b64encode(png).decode("ascii")
        lines = [text[i:i + BASE64_LINE] for i in range(0, len(text), BASE64_LINE)]
        literal = "\n     ".join(f'"{line}"' for line in lines)
        items.append(f'    {{"{code}",\n     {literal}}},\n')
    header = ["Generated by tools/coats-of-arms/generate.py; do not edit. From the repository root:",
              "  " + DOCUMENTED_COMMAND,
              f"Symbols: {source['repo']} at commit {source['commit']}, "
              f"{os.path.dirname(source['repo_path'])}, {source['licence']};",
              "see NOTICE beside this file. The images stay under CC BY-SA 4.0."]
    return ("".join(f"// {line}\n" for line in header) +
            "// clang-format off\n"
            "#include \"ZodivevErov/SwissCoatOfArmsAssetDetail.hpp\"\n\n"
            "#include <array>\n\n"
            "namespace ZodivevErov::detail {\n"
            "namespace {\n\n"
            f"constexpr std::array<CodedPNG, {len(pngs)}> codedPNGs{{{{\n" +
            "".join(items) +
            "}};\n\n"
            "} // namespace\n\n"
            "std::span<const CodedPNG> swissCoatOfArmsPNGs()\n"
            "{\n    return codedPNGs;\n}\n\n"
            "} // namespace ZodivevErov::detail\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--symbols", required=True,
                        help="folder of the 13 x 13 symbols ch.svg to zh.svg with MANIFEST.tsv")
    output = parser.add_mutually_exclusive_group(required=True)
    output.add_argument("--output", help="the C++ source to write")
    output.add_argument("--png-dir", help="a folder to write CH.png to ZH.png into")
    args = parser.parse_args()

    manifest = read_manifest(args.symbols)
    sources = {(row["repo"], row["commit"]) for row in manifest.values()}
    if len(sources) != 1:
        sys.exit("the symbols come from more than one source commit")
    pngs = coats_of_arms(args.symbols)
    if args.png_dir:
        for code, png in pngs:
            with open(os.path.join(args.png_dir, code + ".png"), "wb") as f:
                f.write(png)
        return
    with open(args.output, "w", encoding="utf-8", newline="\n") as f:
        f.write(render_cpp(manifest["ch.svg"], pngs))


if __name__ == "__main__":
    main()
