#!/usr/bin/env python3
"""Interoperability of rasconv with independent Sun raster programs.

Each peer runs as a black box:
  netpbm       pnmtorast writes, rasttopnm reads
  imagemagick  /usr/bin/convert writes and reads
  pillow       reads (it has no writer)

Files a peer writes, in every variant it offers, must decode with rasconv to
the pixels the peer itself decodes (and to the source pixels).  Files rasconv
writes, at every depth and in both variants, must decode with the peer to the
source pixels.  Where a peer has a known defect (docs/interop.md), the cases
it gets wrong are left to the peers that are right; each such defect is
checked here too, so the suite says so when a peer is fixed.

Exit status: 0 passed, 1 failed, 77 the peer is not installed (skipped).
"""
import argparse
import os
import random
import re
import shutil
import struct
import subprocess
import sys

SKIP = 77


# ---- PNM, enough for the files these programs write ----------------------

def parse_pnm(data):
    """(width, height, rgb bytes) of a P4, P5, P6 or P7 file."""
    pos = 0
    tokens = []

    def token():
        nonlocal pos
        while True:
            while data[pos:pos + 1].isspace():
                pos += 1
            if data[pos:pos + 1] == b"#":
                while data[pos:pos + 1] not in (b"\n", b""):
                    pos += 1
                continue
            break
        start = pos
        while pos < len(data) and not data[pos:pos + 1].isspace():
            pos += 1
        return data[start:pos]

    magic = token()
    if magic == b"P7":
        fields = {}
        while True:
            key = token()
            if key == b"ENDHDR":
                break
            value = token()
            fields[key] = value
            if key == b"TUPLTYPE":
                while data[pos:pos + 1] != b"\n":
                    pos += 1
        pos += 1
        w, h, depth, maxval = (int(fields[k]) for k in (b"WIDTH", b"HEIGHT", b"DEPTH", b"MAXVAL"))
        raw = data[pos:pos + w * h * depth]
        if maxval == 1:
            raw = bytes(255 * v for v in raw)
        return w, h, to_rgb(raw, depth)
    w, h = int(token()), int(token())
    if magic == b"P4":
        pos += 1
        row_bytes = (w + 7) // 8
        out = bytearray()
        for y in range(h):
            row = data[pos + y * row_bytes:pos + (y + 1) * row_bytes]
            for x in range(w):
                v = 0 if (row[x >> 3] >> (7 - (x & 7))) & 1 else 255
                out += bytes((v, v, v))
        return w, h, bytes(out)
    maxval = int(token())
    pos += 1
    if maxval != 255:
        raise ValueError("maxval %d" % maxval)
    channels = 3 if magic == b"P6" else 1
    return w, h, to_rgb(data[pos:pos + w * h * channels], channels)


def to_rgb(raw, channels):
    if channels == 3:
        return bytes(raw)
    if channels == 4:
        return bytes(b for i, b in enumerate(raw) if i % 4 != 3)
    out = bytearray()
    for v in raw[::channels]:
        out += bytes((v, v, v))
    return bytes(out)


def write_ppm(path, w, h, rgb):
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (w, h) + rgb)


def write_pbm(path, w, h, grey):
    rows = bytearray()
    for y in range(h):
        row = bytearray((w + 7) // 8)
        for x in range(w):
            if grey[y * w + x] < 128:
                row[x >> 3] |= 0x80 >> (x & 7)
        rows += row
    with open(path, "wb") as f:
        f.write(b"P4\n%d %d\n" % (w, h) + bytes(rows))


def write_pgm(path, w, h, grey):
    with open(path, "wb") as f:
        f.write(b"P5\n%d %d\n255\n" % (w, h) + grey)


# ---- Source images -------------------------------------------------------

class Source:
    def __init__(self, name, w, h, rgb, kind):
        self.name, self.w, self.h, self.rgb, self.kind = name, w, h, rgb, kind

    def grey(self):
        return self.rgb[::3]


def synthetic_sources(widths):
    """Odd widths; rows of 0x80 (the escape byte), flat areas, few and many colours."""
    rnd = random.Random(6)
    palette = [(0x80, 0x80, 0x80), (255, 0, 0), (0, 0x80, 255), (9, 9, 9), (128, 128, 0), (0x80, 0, 0x80)]
    sources = []
    for w in widths:
        h = 5
        for kind in ("bilevel", "grey", "palette", "colour"):
            rgb = bytearray()
            for y in range(h):
                for x in range(w):
                    flat = y == 1 or (y == 3 and x < w // 2)
                    if kind == "bilevel":
                        v = 0 if (flat or rnd.random() < 0.5) else 255
                        px = (v, v, v)
                    elif kind == "grey":
                        v = 0x80 if flat or y == 0 else rnd.choice((0x80, 0x80, 3, 200, 255, 0x7F))
                        px = (v, v, v)
                    elif kind == "palette":
                        px = palette[0] if flat else rnd.choice(palette)
                    else:
                        px = (0x80, 0x80, 0x80) if flat else tuple(rnd.randrange(256) for _ in range(3))
                    rgb += bytes(px)
            sources.append(Source("%s-w%d" % (kind, w), w, h, bytes(rgb), kind))
    return sources


def two_colour_source():
    """Red and blue: at depth 1 it needs a 2-entry map."""
    return Source("red-blue", 2, 1, bytes((255, 0, 0, 0, 0, 255)), "palette")


def note_if_fixed(fixed, message):
    if fixed:
        print("NOTE: " + message + ": update docs/interop.md and test that case")


def photo_sources(photo):
    """A real photograph, in colour and in grey, through Pillow when it is there."""
    if not photo or not os.path.exists(photo):
        return []
    try:
        from PIL import Image
    except ImportError:
        return []
    im = Image.open(photo).convert("RGB")
    # A part with an odd width keeps the row padding in play.
    im = im.crop((0, 0, 301, 211))
    grey = im.convert("L").convert("RGB")
    return [Source("photo", im.width, im.height, im.tobytes(), "colour"),
            Source("photo-grey", grey.width, grey.height, grey.tobytes(), "grey")]


# ---- Running programs ------------------------------------------------------

class Run:
    def __init__(self, rasconv, work):
        self.rasconv, self.work = rasconv, work
        self.failures = []
        self.checks = 0

    def path(self, name):
        return os.path.join(self.work, name)

    def call(self, args, stdin=None):
        return subprocess.run(args, stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def check(self, ok, what):
        self.checks += 1
        if not ok:
            self.failures.append(what)
            print("FAIL: " + what)

    def source_pnm(self, src):
        """The source as PNM of its natural type, so writers keep it bilevel or grey."""
        if src.kind == "bilevel":
            p = self.path(src.name + ".pbm")
            write_pbm(p, src.w, src.h, src.grey())
        elif src.kind == "grey":
            p = self.path(src.name + ".pgm")
            write_pgm(p, src.w, src.h, src.grey())
        else:
            p = self.path(src.name + ".ppm")
            write_ppm(p, src.w, src.h, src.rgb)
        return p

    def rasconv_decode(self, ras):
        out = self.path("rasconv-decoded.ppm")
        r = self.call([self.rasconv, "decode", ras, out])
        if r.returncode != 0:
            return None, r.stderr.decode(errors="replace")
        with open(out, "rb") as f:
            return parse_pnm(f.read()), ""

    def rasconv_encode(self, src, depth, rle):
        ras = self.path("%s-d%d%s.ras" % (src.name, depth, "-rle" if rle else ""))
        args = [self.rasconv, "encode", self.source_pnm(src), ras, "--depth", str(depth)]
        if rle:
            args.append("--rle")
        r = self.call(args)
        return ras if r.returncode == 0 else None


def lossless_depths(src):
    """The depths rasconv writes this source at without loss."""
    return {"bilevel": (1, 4, 8, 24, 32), "grey": (8, 24, 32),
            "palette": (4, 8, 24, 32), "colour": (24, 32)}[src.kind]


def row_bytes_even(depth, w):
    g = {1: (w + 7) // 8, 4: (w + 1) // 2, 8: w, 24: 3 * w, 32: 4 * w}[depth]
    return g % 2 == 0


# ---- Peers -------------------------------------------------------------------

def netpbm(run, sources):
    if not (shutil.which("pnmtorast") and shutil.which("rasttopnm")):
        return SKIP

    def peer_decode(ras):
        r = run.call(["rasttopnm", ras])
        return parse_pnm(r.stdout) if r.returncode == 0 else None

    for src in sources:
        # netpbm's 1-bit rows lose their last, partial byte (docs/interop.md):
        # only widths that are a multiple of 8 make reference files.
        if src.kind == "bilevel" and src.w % 8 != 0:
            continue
        for variant in ("-standard", "-rle"):
            ras = run.path("netpbm%s-%s.ras" % (variant, src.name))
            with open(ras, "wb") as f:
                subprocess.run(["pnmtorast", variant, run.source_pnm(src)], stdout=f, stderr=subprocess.DEVNULL)
            ours, why = run.rasconv_decode(ras)
            theirs = peer_decode(ras)
            what = "netpbm %s writes %s" % (variant, src.name)
            run.check(ours is not None, what + ": rasconv decodes it (%s)" % why.strip())
            run.check(ours is not None and theirs is not None and ours == theirs, what + ": same pixels as rasttopnm")
            run.check(ours is not None and ours[2] == src.rgb, what + ": rasconv gives the source pixels")
    for src in sources:
        # netpbm refuses depth 4.
        for depth in (d for d in lossless_depths(src) if d != 4):
            for rle in (False, True):
                ras = run.rasconv_encode(src, depth, rle)
                what = "rasconv writes %s at depth %d%s" % (src.name, depth, " byte runs" if rle else "")
                run.check(ras is not None, what + ": encoded")
                if ras is None:
                    continue
                theirs = peer_decode(ras)
                run.check(theirs is not None and theirs[2] == src.rgb, what + ": rasttopnm gives the source pixels")
    # 1-bit files with a map have two entries, which netpbm takes: two
    # colours, and one colour (its map given a second entry).
    for src in (two_colour_source(), Source("one-colour", 3, 1, bytes((200, 10, 10)) * 3, "palette")):
        ras = run.rasconv_encode(src, 1, False)
        theirs = peer_decode(ras) if ras else None
        run.check(theirs is not None and theirs[2] == src.rgb, "rasconv writes %s at depth 1: rasttopnm reads it" % src.name)
    # The defect that rules the other 1-bit widths out: the last partial
    # byte of every row comes out zero, that is white.
    for bw in (s for s in sources if s.kind == "bilevel" and s.w % 8 != 0):
        ras = run.path("netpbm-%s.ras" % bw.name)
        with open(ras, "wb") as f:
            subprocess.run(["pnmtorast", "-standard", run.source_pnm(bw)], stdout=f, stderr=subprocess.DEVNULL)
        ours, _ = run.rasconv_decode(ras)
        whole = bw.w // 8 * 8
        expected = bytearray(bw.rgb)
        for y in range(bw.h):
            expected[3 * (y * bw.w + whole):3 * (y + 1) * bw.w] = b"\xff" * (3 * (bw.w - whole))
        if ours is not None and ours[2] == bw.rgb and bytes(expected) != bw.rgb:
            print("NOTE: netpbm now writes whole 1-bit rows (%s): update docs/interop.md" % bw.name)
        else:
            run.check(ours is not None and ours[2] == bytes(expected),
                      "netpbm 1-bit defect as recorded (%s)" % bw.name)
    return 0


def imagemagick(run, sources):
    convert = "/usr/bin/convert"
    if not os.path.exists(convert):
        return SKIP

    def peer_decode(ras):
        r = run.call([convert, ras, "-depth", "8", "ppm:-"])
        return parse_pnm(r.stdout) if r.returncode == 0 and r.stdout else None

    # What ImageMagick writes: 8-bit with a map for palette images, 24-bit
    # type 3, and 32-bit type 3 when the image has an alpha channel.
    variants = [("palette", ["-type", "Palette"]), ("truecolour", []), ("alpha", ["-alpha", "on"])]
    for src in sources:
        for name, options in variants:
            if name == "palette" and src.kind != "palette":
                continue
            ras = run.path("im-%s-%s.ras" % (name, src.name))
            r = run.call([convert, run.source_pnm(src)] + options + [ras])
            what = "ImageMagick %s writes %s" % (name, src.name)
            run.check(r.returncode == 0, what + ": written")
            ours, why = run.rasconv_decode(ras)
            theirs = peer_decode(ras)
            run.check(ours is not None, what + ": rasconv decodes it (%s)" % why.strip())
            run.check(ours is not None and theirs is not None and ours == theirs, what + ": same pixels as convert")
            run.check(ours is not None and ours[2] == src.rgb, what + ": rasconv gives the source pixels")
    for src in sources:
        for depth in (d for d in lossless_depths(src) if d != 4):
            for rle in (False, True):
                # ImageMagick reads byte runs at 24 and 32 bits as R G B,
                # loses the end of byte-run images whose rows are padded, and
                # refuses 1-bit byte runs whose rows are not.
                if rle and (depth > 8 or depth == 1 or not row_bytes_even(depth, src.w)):
                    continue
                # With a 2-entry map ImageMagick inverts 1-bit images.
                if depth == 1 and src.kind != "bilevel":
                    continue
                ras = run.rasconv_encode(src, depth, rle)
                what = "rasconv writes %s at depth %d%s" % (src.name, depth, " byte runs" if rle else "")
                run.check(ras is not None, what + ": encoded")
                if ras is None:
                    continue
                theirs = peer_decode(ras)
                run.check(theirs is not None and theirs[2] == src.rgb, what + ": convert gives the source pixels")
    # The defects the skips above rely on, so the suite notices a fix.
    colour = next(s for s in sources if s.kind == "colour" and s.w == 16)
    ras = run.rasconv_encode(colour, 24, True)
    theirs = peer_decode(ras) if ras else None
    note_if_fixed(theirs is not None and theirs[2] == colour.rgb, "ImageMagick reads 24-bit byte runs right")
    grey = next(s for s in sources if s.kind == "grey" and s.w == 3)
    ras = run.rasconv_encode(grey, 8, True)
    theirs = peer_decode(ras) if ras else None
    note_if_fixed(theirs is not None and theirs[2] == grey.rgb, "ImageMagick reads padded byte-run rows whole")
    bilevel = next(s for s in sources if s.kind == "bilevel" and s.w == 16)
    ras = run.rasconv_encode(bilevel, 1, True)
    note_if_fixed(ras is not None and peer_decode(ras) is not None, "ImageMagick reads 1-bit byte runs of width 16")
    two = two_colour_source()
    ras = run.rasconv_encode(two, 1, False)
    theirs = peer_decode(ras) if ras else None
    note_if_fixed(theirs is not None and theirs[2] == two.rgb, "ImageMagick reads 1-bit files with a map right")
    imagemagick_image_formats(run, sources, convert, peer_decode)
    imagemagick_alpha(run, convert)
    for ras, out in palette_outputs(run):
        ours, _ = run.rasconv_decode(ras)
        theirs = peer_decode(out)
        run.check(ours is not None and theirs is not None and ours == theirs,
                  "rasconv decodes %s to %s: convert reads the pixels" % (os.path.basename(ras), os.path.basename(out)))
    return 0


def palette_outputs(run):
    """Mapped raster files (a map out of order, 1-, 4- and 8-bit, one of a
    single entry, one without a map) and the palette PNG and TIFF decode makes
    of each: (raster, output) pairs."""
    rnd = random.Random(20)
    made = []
    for name, depth, w, entries in (("map1", 1, 9, 2), ("map1-one", 1, 9, 1), ("map4", 4, 7, 16),
                                    ("map8", 8, 7, 200), ("map8-long", 4, 5, 40), ("grey4", 4, 7, 0)):
        colours = [rnd.randrange(256) for _ in range(3 * entries)]
        planes = colours[0::3] + colours[1::3] + colours[2::3]
        stride = {1: (w + 7) // 8, 4: (w + 1) // 2, 8: w}[depth]
        stride += stride % 2
        top = (1 << depth) if entries == 0 else min(entries, 1 << depth)
        rows = []
        for y in range(3):
            indices = [rnd.randrange(max(top, 2) if name == "map1-one" else top) for _ in range(w)]
            row = bytearray(stride)
            for x, v in enumerate(indices):
                row[x * depth // 8] |= v << (8 - depth - (x * depth) % 8)
            rows += row
        ras = run.path("%s.ras" % name)
        with open(ras, "wb") as f:
            f.write(raster(w, 3, depth, 1, 1 if entries else 0, planes, rows))
        for ext in ("png", "tif") if built_in(run, "TIFF") else ("png",):
            out = run.path("%s.%s" % (name, ext))
            r = run.call([run.rasconv, "decode", ras, out])
            run.check(r.returncode == 0, "rasconv decodes %s to %s" % (name, ext))
            if r.returncode == 0:
                made.append((ras, out))
    return made


def imagemagick_alpha(run, convert):
    """Alpha in the 32-bit pad byte as convert reads and writes it: rasconv
    decode --alpha gives the RGBA convert reads from the raster file, and
    encode --alpha writes what convert reads back as the PNG's RGBA."""
    def rgba(path):
        r = run.call([convert, path, "-depth", "8", "rgba:-"])
        return r.stdout if r.returncode == 0 else None
    source = run.path("alpha-source.png")
    run.call([convert, "-size", "7x3", "gradient:red-blue", "(", "-size", "7x3", "gradient:white-none", ")",
              "-compose", "CopyOpacity", "-composite", "-depth", "8", source])
    ras = run.path("im-alpha.ras")
    run.call([convert, source, ras])
    expected = rgba(ras)
    run.check(expected is not None and expected == rgba(source), "ImageMagick writes alpha in the pad byte")
    ours = run.call([run.rasconv, "check", ras]).stdout
    run.check(b"pad-alpha" in ours, "check notes the alpha in ImageMagick's pad bytes")
    for ext in ("png", "pam", "tif") if built_in(run, "TIFF") else ("png", "pam"):
        out = run.path("alpha-decoded.%s" % ext)
        r = run.call([run.rasconv, "decode", "--alpha", ras, out])
        run.check(r.returncode == 0 and rgba(out) == expected, "rasconv decode --alpha to %s: convert's RGBA" % ext)
    back = run.path("alpha-encoded.ras")
    inputs = [("PNG", source), ("PAM", run.path("alpha-source.pam")), ("grey PAM", run.path("alpha-grey.pam"))]
    run.call([convert, source, inputs[1][1]])
    run.call([convert, source, "-colorspace", "gray", inputs[2][1]])
    if built_in(run, "TIFF"):
        inputs.append(("TIFF", run.path("alpha-source.tif")))
        run.call([convert, source, "-define", "tiff:alpha=unassociated", inputs[-1][1]])
    for kind, made in inputs:
        r = run.call([run.rasconv, "encode", "--alpha", made, back, "--force"])
        run.check(r.returncode == 0 and rgba(back) == rgba(made),
                  "rasconv encode --alpha of a %s: convert reads its RGBA back" % kind)


def built_in(run, fmt):
    """Whether this rasconv was built with the library of fmt ("JPEG", "TIFF")."""
    out = run.call([run.rasconv, "--version"]).stdout.decode()
    return ("%s yes" % fmt) in out


def largest_difference(a, b):
    return max((abs(x - y) for x, y in zip(a, b)), default=0) if len(a) == len(b) else 256


def imagemagick_image_formats(run, sources, convert, peer_decode):
    """JPEG and TIFF both ways: rasconv reads what convert writes as convert
    reads it, and convert reads what rasconv writes."""
    formats = [f for f in ("TIFF", "JPEG") if built_in(run, f)]
    picked = [s for s in sources if s.w == 37 or s.name.startswith("photo")]
    # Each variant with the largest sample difference allowed against convert's
    # own reading: 16-bit and palette reduction round differently, and CMYK
    # has no one conversion.
    tiff_variants = [("none", ["-compress", "none"], 0), ("lzw", ["-compress", "lzw"], 0),
                     ("deflate", ["-compress", "zip"], 0), ("jpeg", ["-compress", "jpeg"], 0),
                     ("tiled", ["-define", "tiff:tile-geometry=16x16"], 0), ("planar", ["-interlace", "plane"], 0),
                     ("big-endian 16-bit", ["-endian", "msb", "-depth", "16"], 1), ("palette", ["-type", "palette"], 1),
                     ("alpha", ["-alpha", "set"], 0), ("cmyk", ["-colorspace", "cmyk"], 2)]
    jpeg_variants = [("baseline", [], 0), ("progressive", ["-interlace", "plane"], 0),
                     ("arithmetic", ["-define", "jpeg:arithmetic-coding=true"], 0), ("cmyk", ["-colorspace", "cmyk"], 2)]
    for fmt in formats:
        ext = {"TIFF": "tif", "JPEG": "jpg"}[fmt]
        for src in picked:
            for name, options, allowed in (tiff_variants if fmt == "TIFF" else jpeg_variants):
                # ImageMagick keeps black and white at one bit a sample, in
                # CMYK too, which no reader libtiff has takes; with alpha it
                # labels the bits min-is-black but stores PBM's (1 = black),
                # so the file says the opposite of the image and convert
                # alone reads it back as written.
                if name in ("cmyk", "alpha") and src.kind == "bilevel" and fmt == "TIFF":
                    continue
                made = run.path("im-%s-%s.%s" % (name.replace(" ", "-"), src.name, ext))
                what = "ImageMagick writes %s %s %s" % (fmt, name, src.name)
                if run.call([convert, run.source_pnm(src)] + options + [made]).returncode != 0:
                    continue  # a variant this ImageMagick cannot write
                ras = run.path("from-im.ras")
                r = run.call([run.rasconv, "encode", made, ras, "--force"])
                run.check(r.returncode == 0, what + ": rasconv encodes it (%s)" % r.stderr.decode(errors="replace").strip())
                if r.returncode != 0:
                    continue
                ours, _ = run.rasconv_decode(ras)
                theirs = peer_decode(made)
                run.check(ours is not None and theirs is not None and ours[:2] == theirs[:2] and
                          largest_difference(ours[2], theirs[2]) <= allowed, what + ": the pixels convert reads")
                if fmt == "JPEG" and name in ("baseline", "progressive"):
                    # Without its end marker every row is still there: read
                    # with a warning, the same pixels, as convert reads it.
                    cut = run.path("no-eoi.jpg")
                    with open(made, "rb") as f, open(cut, "wb") as g:
                        g.write(f.read()[:-2])
                    r = run.call([run.rasconv, "encode", cut, ras, "--force"])
                    run.check(r.returncode == 0 and b"end marker (EOI)" in r.stderr,
                              what + " without its end marker: read with a warning (%s)" %
                              r.stderr.decode(errors="replace").strip())
                    cut_ours, _ = run.rasconv_decode(ras)
                    run.check(cut_ours == ours, what + " without its end marker: the same pixels")
            # And the other way: rasconv's own output, read by convert.
            ras = run.path("%s-natural.ras" % src.name)
            if run.call([run.rasconv, "encode", run.source_pnm(src), ras]).returncode != 0:
                continue
            out = run.path("rasconv-%s.%s" % (src.name, ext))
            r = run.call([run.rasconv, "decode", ras, out])
            what = "rasconv writes %s of %s" % (fmt, src.name)
            run.check(r.returncode == 0, what + ": decoded")
            theirs = peer_decode(out)
            if fmt == "TIFF":
                run.check(theirs is not None and theirs[2] == src.rgb, what + ": convert gives the source pixels")
            else:
                # Lossy: convert sees what rasconv itself reads back, close to the source.
                back = run.path("back.ras")
                run.call([run.rasconv, "encode", out, back])
                ours, _ = run.rasconv_decode(back)
                run.check(theirs is not None and ours is not None and theirs[2] == ours[2], what + ": convert agrees")
                if src.kind in ("grey", "colour") and src.name.startswith("photo"):
                    run.check(theirs is not None and
                              sum(abs(x - y) for x, y in zip(theirs[2], src.rgb)) / len(src.rgb) < 3,
                              what + ": close to the source")


def pillow(run, sources):
    python = "/usr/bin/python3"
    if not os.path.exists(python) or run.call([python, "-c", "import PIL"]).returncode != 0:
        return SKIP
    reader = ("import sys\nfrom PIL import Image\n"
              "for p in sys.argv[1:]:\n"
              "    try:\n"
              "        im = Image.open(p); im.load(); d = im.convert('RGB').tobytes()\n"
              "        sys.stdout.buffer.write(b'%d %d %d\\n' % (im.width, im.height, len(d)) + d)\n"
              "    except Exception as e:\n"
              "        sys.stdout.buffer.write(b'0 0 0\\n')\n")
    jobs = []
    for src in sources:
        for depth in lossless_depths(src):
            # Pillow reads 32-bit type 1 as B G R X.
            if depth == 32:
                continue
            for rle in (False, True):
                # Pillow takes byte-run rows unpadded: padded rows shear.
                if rle and not row_bytes_even(depth, src.w):
                    continue
                # Pillow refuses 1-bit files with a map.
                if depth == 1 and src.kind != "bilevel":
                    continue
                ras = run.rasconv_encode(src, depth, rle)
                what = "rasconv writes %s at depth %d%s" % (src.name, depth, " byte runs" if rle else "")
                run.check(ras is not None, what + ": encoded")
                if ras is not None:
                    jobs.append((ras, src, what))
    # TIFF as rasconv writes it (1-bit, 8-bit grey, RGB; deflate), read by Pillow.
    if built_in(run, "TIFF"):
        for src in (s for s in sources if s.w == 37 or s.name.startswith("photo")):
            ras = run.path("%s-natural.ras" % src.name)
            tif = run.path("rasconv-%s.tif" % src.name)
            made = (run.call([run.rasconv, "encode", run.source_pnm(src), ras]).returncode == 0 and
                    run.call([run.rasconv, "decode", ras, tif]).returncode == 0)
            run.check(made, "rasconv writes TIFF of %s" % src.name)
            if made:
                jobs.append((tif, src, "rasconv writes TIFF of %s" % src.name))
    pillow_palettes(run, python)
    # The defects the skips above rely on, read in the same run.
    colour = next(s for s in sources if s.kind == "colour" and s.w == 16)
    grey = next(s for s in sources if s.kind == "grey" and s.w == 3)
    two = two_colour_source()
    defects = [(run.rasconv_encode(colour, 32, False), colour, "Pillow reads 32-bit standard files as X B G R"),
               (run.rasconv_encode(grey, 8, True), grey, "Pillow reads padded byte-run rows"),
               (run.rasconv_encode(two, 1, False), two, "Pillow reads 1-bit files with a map")]
    jobs += [(ras, src, "NOTE " + what) for ras, src, what in defects if ras is not None]
    # One interpreter reads every file: starting Pillow per file costs more than the reading.
    out = run.call([python, "-c", reader] + [j[0] for j in jobs]).stdout
    pos = 0
    for ras, src, what in jobs:
        end = out.index(b"\n", pos)
        w, h, n = (int(v) for v in out[pos:end].split())
        pixels = out[end + 1:end + 1 + n]
        pos = end + 1 + n
        right = (w, h) == (src.w, src.h) and pixels == src.rgb
        if what.startswith("NOTE "):
            note_if_fixed(right, what[5:])
        else:
            run.check(right, what + ": Pillow gives the source pixels")
    return 0


def pillow_palettes(run, python):
    """The palette PNGs and TIFFs decode makes hold the raster file's map in
    its order and its indices, as Pillow reads them (mode P)."""
    reader = ("import sys, json\nfrom PIL import Image\nim = Image.open(sys.argv[1]); im.load()\n"
              "print(json.dumps([im.mode, list(im.getdata()), im.getpalette() or []]))")
    for ras, out in palette_outputs(run):
        with open(ras, "rb") as f:
            data = f.read()
        w, h, depth, _, _, map_type, map_length = struct.unpack(">7I", data[4:32])
        planes = data[32:32 + map_length]
        n = map_length // 3
        entries = [v for i in range(n) for v in (planes[i], planes[n + i], planes[2 * n + i])]
        stride = {1: (w + 7) // 8, 4: (w + 1) // 2, 8: w}[depth]
        stride += stride % 2
        rows = data[32 + map_length:]
        indices = [(rows[y * stride + x * depth // 8] >> (8 - depth - (x * depth) % 8)) & ((1 << depth) - 1)
                   for y in range(h) for x in range(w)]
        r = run.call([python, "-c", reader, out])
        what = "rasconv decodes %s to %s" % (os.path.basename(ras), os.path.basename(out))
        if r.returncode != 0:
            run.check(False, what + ": Pillow reads it")
            continue
        import json
        mode, pixels, palette = json.loads(r.stdout)
        if not map_type:
            # No map: the fixed grey ramp, as grey or as a palette of it.
            ramp = [v for i in range(16) for v in (17 * i,) * 3]
            run.check(mode in ("P", "L") and (pixels == indices if mode == "P" else
                                              pixels == [17 * i for i in indices]) and
                      (mode == "L" or palette[:48] == ramp), what + ": Pillow reads the grey ramp")
            continue
        run.check(mode == "P" and pixels == indices, what + ": Pillow reads the file's indices")
        run.check(palette[:len(entries)] == entries, what + ": Pillow reads the file's map in its order")


# ---- What `rasconv check` says of the peers -------------------------------

def rasterfile_module():
    """The shared builder, tests/support/rasterfile.py."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "support"))
    import rasterfile
    return rasterfile


def raster(w, h, depth, rtype, maptype, mapbytes, pixels, length=None):
    """The shared builder, arguments in this file's order."""
    return rasterfile_module().raster(w, h, depth, pixels, rtype, maptype, mapbytes, length)


def literal_runs(data):
    """Byte-run data of literal bytes only (0x80 escaped)."""
    return b"".join(b"\x80\x00" if b == 0x80 else bytes((b,)) for b in data)


def check_fixtures(run, sources):
    """Files of every kind `rasconv check` says something of, and files it says nothing of."""
    grey = [1, 2, 3, 0, 4, 5, 6, 0]
    red_blue = [255, 0, 0, 0, 0, 255]
    files = {
        "trailing": raster(3, 2, 8, 1, 0, [], grey + [9, 9, 9, 9]),
        "trailing-length": raster(3, 2, 8, 1, 0, [], grey + [9, 9, 9, 9], length=8),
        "unpadded": raster(3, 2, 8, 1, 0, [], [1, 2, 3, 4, 5, 6]),
        "truncated": raster(3, 2, 8, 1, 0, [], [1, 2, 3, 0, 4], length=8),
        "truncated-map": raster(4, 1, 8, 1, 1, [10, 20, 30, 40, 50, 60], [0, 1, 1, 0])[:32 + 4],
        "short-runs": raster(4, 2, 8, 2, 0, [], literal_runs([1, 2, 3, 4])),
        "cut-token": raster(4, 2, 8, 2, 0, [], [1, 2, 3, 4, 5, 6, 0x80]),
        "1bit-map": raster(8, 1, 1, 1, 1, red_blue, [0b10100000, 0]),
        "1bit-map-bw": raster(8, 1, 1, 1, 1, [255, 0, 255, 0, 255, 0], [0b10100000, 0]),
        "past-map": raster(4, 1, 8, 1, 1, [10, 20, 30, 40, 50, 60], [0, 1, 5, 200]),
        "map-length-7": raster(4, 1, 8, 1, 1, [10, 20, 30, 40, 50, 60, 0], [0, 1, 1, 0]),
        "raw-map": raster(4, 1, 8, 1, 2, [], [0, 1, 5, 200]),
        "raw-map-length": raster(4, 1, 8, 1, 2, [1, 2, 3, 4, 5, 6], [0, 1, 5, 200]),
        "map-length-no-map": raster(4, 1, 8, 1, 0, [1, 2, 3, 4, 5, 6], [0, 1, 5, 200]),
        "type0": raster(4, 1, 8, 0, 0, [], [0, 1, 5, 200]),
        "type4": raster(4, 1, 8, 4, 0, [], [0, 1, 5, 200]),
        "type5": raster(4, 1, 8, 5, 0, [], [0, 1, 5, 200]),
        "type9": raster(4, 1, 8, 9, 0, [], [0, 1, 5, 200]),
        "depth16": raster(2, 1, 16, 1, 0, [], [1, 2, 3, 4]),
        "width0": raster(0, 1, 8, 1, 0, [], []),
        "1bit-runs-padded": raster(3, 5, 1, 2, 0, [], literal_runs([0xE0, 0] * 5)),
        "length-0": raster(3, 2, 8, 1, 0, [], grey, length=0),
        "length-6": raster(3, 2, 8, 1, 0, [], grey, length=6),
        "length-7": raster(3, 2, 8, 1, 0, [], grey, length=7),
        "length-9": raster(3, 2, 8, 1, 0, [], grey, length=9),
    }
    # Damage as downloads and old writers leave it: files cut at every place,
    # length fields of 0, too small and too large, standard and byte runs.
    ramp = [(x * 40 + y * 7) % 256 for y in range(4) for x in range(6)]
    runs = rasterfile_module().byte_runs(bytes([5] * 12 + ramp[12:]))
    whole = raster(6, 4, 8, 1, 0, [], ramp)
    mapped = raster(6, 4, 8, 1, 1, list(range(30)), ramp)
    encoded = raster(6, 4, 8, 2, 0, [], runs)
    files.update({
        "cut-header": whole[:20],
        "cut-map": mapped[:32 + 15],
        "cut-rows": whole[:32 + 10],
        "cut-rows-length-stored": raster(6, 4, 8, 1, 0, [], ramp[:10]),
        "cut-rows-length-0": raster(6, 4, 8, 1, 0, [], ramp[:10], length=0),
        "cut-rows-24": raster(3, 4, 24, 1, 0, [], list(range(40)))[:32 + 17],
        "length-small": raster(6, 4, 8, 1, 0, [], ramp, length=10),
        "length-large": raster(6, 4, 8, 1, 0, [], ramp, length=100),
        "runs-length-0": raster(6, 4, 8, 2, 0, [], runs, length=0),
        "runs-length-small": raster(6, 4, 8, 2, 0, [], runs, length=3),
        "runs-length-large": raster(6, 4, 8, 2, 0, [], runs, length=len(runs) + 50),
        "runs-cut-in-run": encoded[:32 + 2],
        "runs-cut-in-run-length-stored": raster(6, 4, 8, 2, 0, [], runs[:2]),
        "runs-cut-rows": encoded[:32 + len(runs) - 5],
        "runs-cut-rows-length-stored": raster(6, 4, 8, 2, 0, [], runs[:-5]),
        "runs-cut-rows-length-0": raster(6, 4, 8, 2, 0, [], runs[:-5], length=0),
        "runs-cut-rows-length-small": raster(6, 4, 8, 2, 0, [], runs[:-5], length=3),
        # 1-bit maps of one entry (index 1 past it, or unused) and of three.
        "1bit-map-1": raster(8, 2, 1, 1, 1, [200, 10, 10], [0b10100000, 0, 0b01010000, 0]),
        "1bit-map-1-unused": raster(8, 2, 1, 1, 1, [200, 10, 10], [0, 0, 0, 0]),
        "1bit-map-3": raster(8, 1, 1, 1, 1, [200, 0, 9, 10, 0, 9, 10, 255, 9], [0b10100000, 0]),
    })
    paths = []
    for name, data in files.items():
        path = run.path("check-%s.ras" % name)
        with open(path, "wb") as f:
            f.write(data)
        paths.append(path)
    # rasconv's own files of every depth and variant, at widths that need a
    # row pad and widths that do not.
    # Grey pixels would hide a swap of red and blue: black and white goes in
    # at depth 1 only.
    for src in sources:
        if src.w not in (3, 16) or src.kind not in ("bilevel", "palette", "colour"):
            continue
        for depth in (1,) if src.kind == "bilevel" else lossless_depths(src):
            for rle in (False, True):
                ras = run.rasconv_encode(src, depth, rle)
                if ras:
                    paths.append(ras)
    return paths


def peer_reader(run, peer):
    """A function from a raster file to the peer's (width, height, rgb), or None when it refuses the file."""
    if peer == "netpbm":
        def read(ras):
            r = run.call(["rasttopnm", ras])
            return parse_pnm(r.stdout) if r.returncode == 0 and r.stdout else None
    elif peer == "imagemagick":
        def read(ras):
            r = run.call(["/usr/bin/convert", ras, "-depth", "8", "ppm:-"])
            return parse_pnm(r.stdout) if r.returncode == 0 and r.stdout else None
    else:
        def read(ras):
            r = run.call(["/usr/bin/python3", "-c",
                          "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]); im.load()\n"
                          "sys.stdout.buffer.write(b'P6 %d %d 255\\n' % im.size + im.convert('RGB').tobytes())",
                          ras])
            return parse_pnm(r.stdout) if r.returncode == 0 and r.stdout else None
    return read


def check_statements(run, peer, sources):
    """Every statement `rasconv check` makes of this peer holds for the installed peer, and
    where it makes none of a whole file, the peer reads the pixels rasconv reads."""
    import json
    name = {"netpbm": "netpbm", "imagemagick": "ImageMagick", "pillow": "Pillow"}[peer]
    read = peer_reader(run, peer)
    paths = check_fixtures(run, sources)
    r = run.call([run.rasconv, "check", "--json"] + paths)
    reports = [json.loads(line) for line in r.stdout.decode().splitlines()]
    seen = set()
    run.check(len(reports) == len(paths), "rasconv check reports every file")
    for report in reports:
        path = report["file"]
        what = "check %s" % os.path.basename(path)
        if "error" in report:
            # A file check cannot read at all (cut in its header): no reader can.
            run.check(read(path) is None, what + ": %s refuses it too (%s)" % (name, report["error"]))
            continue
        notes = [n for n in report["readers"] if n["reader"] == name]
        theirs = read(path)
        ours, _ = run.rasconv_decode(path)
        if not notes:
            if not report["damaged"]:
                run.check(theirs is not None and ours is not None and theirs == ours,
                          what + ": no statement of %s, so it reads rasconv's pixels" % name)
            continue
        for note in notes:
            seen.add((note["effect"], note["code"]))
            claim = "%s: %s %s (%s)" % (what, name, note["effect"], note["code"])
            if note["effect"] == "refuses":
                run.check(theirs is None, claim)
            elif note["effect"] == "reads":
                run.check(theirs is not None, claim)
            else:
                run.check(theirs is not None and ours is not None and theirs != ours, claim)

    # Every statement rasconv can make of this peer has been put to it.
    for statement in sorted(statements_of(name) - seen):
        run.check(False, "no file of the corpus makes check say: %s %s (%s)" % (name, statement[0], statement[1]))


def statements_of(name):
    """The (effect, code) pairs rasconv/peer_notes.cpp can say of a peer."""
    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir, "rasconv", "peer_notes.cpp")
    text = open(source).read()
    constant = {"netpbm": "kNetpbm", "ImageMagick": "kImageMagick", "Pillow": "kPillow"}[name]
    pairs = set(re.findall(r'note\(%s, "(\w+)", "([\w-]+)"' % constant, text))
    # Statements made of every peer alike.
    pairs |= set(re.findall(r'note\(reader, "(\w+)", "([\w-]+)"', text))
    return pairs


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rasconv", required=True)
    parser.add_argument("--peer", required=True, choices=("netpbm", "imagemagick", "pillow"))
    parser.add_argument("--work", required=True)
    parser.add_argument("--photo", default="")
    args = parser.parse_args()
    work = os.path.join(args.work, args.peer)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    run = Run(args.rasconv, work)
    sources = synthetic_sources((1, 3, 7, 16, 17, 37, 38)) + photo_sources(args.photo)
    status = {"netpbm": netpbm, "imagemagick": imagemagick, "pillow": pillow}[args.peer](run, sources)
    if status != SKIP:
        check_statements(run, args.peer, sources)
    if status == SKIP:
        print("skipped: %s is not installed" % args.peer)
        return SKIP
    print("%s: %d checks, %d failed" % (args.peer, run.checks, len(run.failures)))
    if not run.failures:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if run.failures else 0


if __name__ == "__main__":
    sys.exit(main())
