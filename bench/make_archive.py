#!/usr/bin/env python3
"""Writes the benchmark's game-like ZIP archive: the same bytes for the same seed and size.

    make_archive.py OUT [--size-mb 600] [--files 2000] [--method deflate] [--seed 1]

About 2,000 files in nested folders, of mixed compressibility (text-like, structured binary, random), most
of them small, a few of tens of megabytes. Methods: stored, deflate, bzip2 and lzma through Python's zipfile;
xz and zstd through the small writer below (zipfile does not write them; zstd through libzstd by ctypes).
"""

import argparse
import ctypes
import ctypes.util
import lzma
import random
import struct
import zipfile
import zlib

FOLDERS = ["Data", "Data/Textures", "Data/Textures/Hi", "Data/Audio", "Data/Maps", "Data/Scripts",
           "Bin", "Bin/Plugins", "Locale/en", "Locale/fr", "Shaders"]
WORDS = ("the of and to in is that for it as with was on be by at this had not are but from or have an they "
         "which one you were her all she there would their we him been has when who will more no if out so said "
         "what up its about into than them can only other new some could time these two may then do first any "
         "my now such like our over man me even most made after also did many before must through back years "
         "texture sound level enemy player weapon shield spawn trigger script shader vertex index buffer").split()


def pools(rng):
    """Material the files are cut from: text, skewed binary and a structured record table."""
    text = " ".join(rng.choice(WORDS) for _ in range(800_000)).encode()
    skewed = bytes(rng.choices(range(256), weights=[1 + (255 - b) ** 3 for b in range(256)], k=3_000_000))
    records = b"".join(struct.pack("<IffHH", i, rng.random() * 100, rng.random(), rng.randrange(64), 7)
                       for i in range(200_000))
    return [text, skewed, records]


def file_sizes(rng, count, total):
    big = max(1, count // 500)
    sizes = [int(1024 * 2 ** rng.uniform(0, 12)) for _ in range(count - big)]
    sizes += [rng.randrange(18, 34) << 20 for _ in range(big)]
    scale = total / sum(sizes)
    sizes = [max(16, int(s * scale)) for s in sizes]
    rng.shuffle(sizes)
    return sizes


def content(rng, material, size):
    kind = rng.random()
    if kind < 0.25:
        return rng.randbytes(size)
    pool = material[0] if kind < 0.65 else material[1] if kind < 0.85 else material[2]
    parts = []
    left = size
    while left > 0:
        take = min(left, rng.randrange(4096, 262144))
        at = rng.randrange(0, len(pool) - take) if take < len(pool) else 0
        parts.append(pool[at:at + take])
        left -= take
    return b"".join(parts)[:size]


def entries(seed, size_mb, count):
    rng = random.Random(seed)
    material = pools(rng)
    for folder in FOLDERS:
        yield folder + "/", None
    for i, size in enumerate(file_sizes(rng, count, size_mb << 20)):
        folder = rng.choice(FOLDERS)
        yield f"{folder}/file{i:05d}.{rng.choice(['dat', 'pak', 'txt', 'bin', 'ogg'])}", content(rng, material, size)


class RawZipWriter:
    """Just enough of the format for methods that zipfile does not write: local headers, then the directory."""

    def __init__(self, path, method, compress):
        self.out = open(path, "wb")
        self.method = method
        self.compress = compress
        self.directory = []

    def add(self, name, data):
        raw = name.encode()
        packed = self.compress(data) if data else b""
        method = self.method if data else 0
        crc = zlib.crc32(data or b"")
        offset = self.out.tell()
        self.out.write(struct.pack("<IHHHHHIIIHH", 0x04034B50, 63, 0x800, method, 0, 0x21, crc, len(packed),
                                   len(data or b""), len(raw), 0) + raw + packed)
        self.directory.append(struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x033F, 63, 0x800, method, 0, 0x21,
                                          crc, len(packed), len(data or b""), len(raw), 0, 0, 0, 0,
                                          (0o40755 if data is None else 0o100644) << 16, offset) + raw)

    def close(self):
        start = self.out.tell()
        body = b"".join(self.directory)
        self.out.write(body)
        self.out.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(self.directory), len(self.directory),
                                   len(body), start, 0))
        self.out.close()


def zstd_compressor():
    lib = ctypes.CDLL(ctypes.util.find_library("zstd") or "libzstd.so.1")
    lib.ZSTD_compressBound.restype = ctypes.c_size_t
    lib.ZSTD_compressBound.argtypes = [ctypes.c_size_t]
    lib.ZSTD_compress.restype = ctypes.c_size_t
    lib.ZSTD_compress.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_char_p, ctypes.c_size_t, ctypes.c_int]

    def compress(data):
        room = lib.ZSTD_compressBound(len(data))
        out = ctypes.create_string_buffer(room)
        n = lib.ZSTD_compress(out, room, data, len(data), 3)
        return out.raw[:n]

    return compress


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out")
    parser.add_argument("--size-mb", type=int, default=600)
    parser.add_argument("--files", type=int, default=2000)
    parser.add_argument("--method", default="deflate", choices=["stored", "deflate", "bzip2", "lzma", "xz", "zstd"])
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()

    if args.method in ("xz", "zstd"):
        compress = (lambda d: lzma.compress(d, format=lzma.FORMAT_XZ, preset=6)) if args.method == "xz" \
            else zstd_compressor()
        writer = RawZipWriter(args.out, 95 if args.method == "xz" else 93, compress)
        for name, data in entries(args.seed, args.size_mb, args.files):
            writer.add(name, data)
        writer.close()
        return
    method = {"stored": zipfile.ZIP_STORED, "deflate": zipfile.ZIP_DEFLATED, "bzip2": zipfile.ZIP_BZIP2,
              "lzma": zipfile.ZIP_LZMA}[args.method]
    with zipfile.ZipFile(args.out, "w", method) as archive:
        for name, data in entries(args.seed, args.size_mb, args.files):
            info = zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0))
            info.compress_type = method
            info.external_attr = (0o40755 if data is None else 0o100644) << 16
            archive.writestr(info, data or b"")


if __name__ == "__main__":
    main()
