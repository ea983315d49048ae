#!/usr/bin/env python3
"""The gdk-pixbuf loader module, driven by the real programs.

A loaders.cache made by gdk-pixbuf-query-loaders over the built module is put
in place of the system's with GDK_PIXBUF_MODULE_FILE (PNG stays built in), so
python3-gi's GdkPixbuf and gdk-pixbuf-thumbnailer see our module and no other.
Every pixel is compared with what `rasconv decode` makes of the same file.

Groups (--group):
  variants  every depth, colour map, byte runs and RGB order: new_from_file,
            a loader fed one byte at a time, get_file_info, scaled loads and
            the thumbnailer
  save      save and save_to_buffer, standard and byte-run, read back by
            rasconv and by netpbm's rasttopnm; options; alpha
  hostile   truncated, huge, bad depth, garbage and JPEG data give a GError
            in words, never a crash
  corpus    every raster file the interoperability test makes
  native    loader_c_test: callers with no GError, failing save callbacks,
            loads from six threads at once
  eog       the image viewer shows a raster file, on a virtual X server
  installed the module in an installed prefix, found through
            GDK_PIXBUF_MODULEDIR and gdk-pixbuf-query-loaders (--moduledir)

Exit status: 0 passed, 1 failed, 77 skipped (group eog without X tools).
"""
import argparse
import contextlib
import glob
import io
import os
import random
import shutil
import struct
import subprocess
import sys
import urllib.request

FORMAT = "sun-raster"
SKIP = 77
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "support"))
from rasterfile import MAGIC, byte_runs, raster  # noqa: E402  (the shared raster file builder)
# A sanitizer's runtime this interpreter was started with, for the module: it
# goes to gdk-pixbuf's programs, which load the module, and to no other.
PRELOAD = os.environ.pop("LD_PRELOAD", "")


# ---- Raster files by hand ------------------------------------------------------

def row_bytes(width, depth):
    return (width * depth + 15) // 16 * 2


def packed_rows(width, height, depth, values):
    """values[y][x] (indices, or per-pixel byte tuples) as stored rows."""
    out = bytearray()
    stride = row_bytes(width, depth)
    for y in range(height):
        row = bytearray(stride)
        if depth < 8:
            per = 8 // depth
            for x in range(width):
                row[x // per] |= values[y][x] << (8 - depth * (1 + x % per))
        else:
            flat = b"".join(bytes(p) for p in values[y])
            row[:len(flat)] = flat
        out += row
    return bytes(out)


def planes(colours):
    """A 3-plane colour map: all reds, then all greens, then all blues."""
    return bytes(c[0] for c in colours) + bytes(c[1] for c in colours) + bytes(c[2] for c in colours)


def hand_variants():
    """(name, bytes): every layout the filter reads, with odd widths, runs and the escape byte."""
    rnd = random.Random(15)
    w, h = 13, 6

    def pick(choices):
        # Flat stretches so the byte-run forms have runs to encode.
        return [[choices[0] if y == 2 or (y == 4 and x < 6) else rnd.choice(choices) for x in range(w)]
                for y in range(h)]

    colours2 = [(200, 30, 30), (10, 20, 220)]
    colours16 = [(rnd.randrange(256), rnd.randrange(256), rnd.randrange(256)) for _ in range(16)]
    colours256 = [(i, 255 - i, (i * 7) & 255) for i in range(256)]
    bits = pick((0, 1))
    nibbles = pick(tuple(range(16)))
    octets = pick((0x80, 0, 3, 0x7F, 200, 255, 17))
    bgr = pick([(0x80, 0x80, 0x80)] + [(rnd.randrange(256), rnd.randrange(256), rnd.randrange(256)) for _ in range(9)])
    xbgr = [[(0,) + p for p in row] for row in bgr]
    v = []
    for depth, name, values, maptype, cmap in (
            (1, "d1", bits, 0, b""),
            (1, "d1-map", bits, 1, planes(colours2)),
            (1, "d1-rawmap", bits, 2, bytes(range(6))),
            (4, "d4", nibbles, 0, b""),
            (4, "d4-map", nibbles, 1, planes(colours16)),
            (8, "d8", octets, 0, b""),
            (8, "d8-map", octets, 1, planes(colours256)),
            (8, "d8-shortmap", [[x % 5 for x in r] for r in octets], 1, planes(colours16[:5])),
            (8, "d8-rawmap", octets, 2, bytes(range(48))),
            (24, "d24", bgr, 0, b""),
            (32, "d32", xbgr, 0, b"")):
        rows = packed_rows(w, h, depth, values)
        v.append((name, raster(w, h, depth, rows, 1, maptype, cmap)))
        v.append((name + "-rle", raster(w, h, depth, byte_runs(rows), 2, maptype, cmap)))
        if depth >= 24:
            v.append((name + "-rgb", raster(w, h, depth, rows, 3, maptype, cmap)))
    # One pixel; a single row; an old file whose length field is 0.
    v.append(("d24-1x1", raster(1, 1, 24, b"\x01\x02\x03\x00")))
    v.append(("d8-row", raster(301, 1, 8, bytes(range(256)) + bytes(46))))
    v.append(("d8-length0", raster(w, h, 8, packed_rows(w, h, 8, octets), length=0)))
    return v


# ---- PNM -------------------------------------------------------------------------

def parse_pnm(data):
    """(width, height, rgb bytes) of a binary P4, P5 or P6 file."""
    fields = []
    pos = 0
    needed = 3 if data[:2] == b"P4" else 4
    while len(fields) < needed:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(data[start:pos])
    pos += 1
    magic, w, h = fields[0], int(fields[1]), int(fields[2])
    if magic == b"P4":
        stride = (w + 7) // 8
        out = bytearray()
        for y in range(h):
            row = data[pos + y * stride:pos + (y + 1) * stride]
            for x in range(w):
                out += b"\x00\x00\x00" if (row[x >> 3] >> (7 - (x & 7))) & 1 else b"\xff\xff\xff"
        return w, h, bytes(out)
    if int(fields[3]) != 255:
        raise ValueError("maxval " + fields[3].decode())
    if magic == b"P6":
        return w, h, data[pos:pos + 3 * w * h]
    return w, h, bytes(b for g in data[pos:pos + w * h] for b in (g, g, g))


# ---- The checks ----------------------------------------------------------------------

class Run:
    def __init__(self, args):
        self.args = args
        self.work = args.work
        self.failures = []
        self.checks = 0

    def path(self, name):
        return os.path.join(self.work, name)

    def check(self, ok, what):
        self.checks += 1
        if not ok:
            self.failures.append(what)
            print("FAIL: " + what)
        return ok

    def call(self, args, **kw):
        return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)

    def write(self, name, data):
        p = self.path(name)
        with open(p, "wb") as f:
            f.write(data)
        return p

    def rasconv_decode(self, ras):
        """rasconv's pixels for the file, or None when rasconv refuses it."""
        out = ras + ".ref.ppm"
        r = self.call([self.args.rasconv, "decode", ras, out])
        if r.returncode != 0:
            return None
        with open(out, "rb") as f:
            return parse_pnm(f.read())

    def rasconv_encode(self, pnm, ras, depth, rle):
        args = [self.args.rasconv, "encode", pnm, ras, "--depth", str(depth)] + (["--rle"] if rle else [])
        return self.call(args).returncode == 0


def box_means(image, width, height):
    """The (width, height, rgb) an image of (w, h, rgb) scales down to: each
    pixel the mean, rounded to nearest, of the source pixels in columns
    [x w / width, (x + 1) w / width) and the rows likewise."""
    w, h, rgb = image
    cols = [i * w // width for i in range(width + 1)]
    rows = [j * h // height for j in range(height + 1)]
    out = bytearray()
    for j in range(height):
        for i in range(width):
            count = (rows[j + 1] - rows[j]) * (cols[i + 1] - cols[i])
            for c in range(3):
                total = sum(rgb[3 * (y * w + x) + c] for y in range(rows[j], rows[j + 1])
                            for x in range(cols[i], cols[i + 1]))
                out.append((total + count // 2) // count)
    return width, height, bytes(out)


def pixels_of(pixbuf):
    """(width, height, rgb bytes) without row padding or alpha."""
    w, h, n, stride = pixbuf.get_width(), pixbuf.get_height(), pixbuf.get_n_channels(), pixbuf.get_rowstride()
    data = pixbuf.get_pixels()
    out = bytearray()
    for y in range(h):
        row = data[y * stride:y * stride + w * n]
        out += row if n == 3 else bytes(b for i, b in enumerate(row) if i % n < 3)
    return w, h, bytes(out)


def gdk_env(quiet=False):
    """The environment for gdk-pixbuf's programs.  quiet: without fatal
    warnings, for gdk-pixbuf-thumbnailer, which reports a file it cannot read
    with a warning."""
    env = dict(os.environ)
    if PRELOAD:
        env["LD_PRELOAD"] = PRELOAD
    if quiet:
        env.pop("G_DEBUG", None)
    return env


def make_cache(run, module, moduledir=None):
    """A loaders.cache naming only our module, made by gdk-pixbuf's own tool."""
    env = gdk_env()
    args = [run.args.query_loaders]
    if moduledir:
        env["GDK_PIXBUF_MODULEDIR"] = moduledir
    else:
        args.append(module)
    r = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    cache = run.path("loaders.cache")
    with open(cache, "wb") as f:
        f.write(r.stdout)
    text = r.stdout.decode(errors="replace")
    run.check(r.returncode == 0 and '"' + FORMAT + '"' in text,
              "gdk-pixbuf-query-loaders lists the module (%s)" % r.stderr.decode(errors="replace").strip())
    for field in ("image/x-sun-raster", "image/x-cmu-raster", '"ras" "sun" "rs" "im1" "im8" "im24" "im32"',
                  '"Y\\246j\\225" "" 100'):
        run.check(field in text, "the cache records " + field)
    os.environ["GDK_PIXBUF_MODULE_FILE"] = cache
    return text


def gdk():
    import gi
    gi.require_version("GdkPixbuf", "2.0")
    from gi.repository import GdkPixbuf, GLib
    return GdkPixbuf, GLib


def feed(GdkPixbuf, data, chunk, typed=True, on_size=None):
    """A loader fed chunk bytes at a time: (pixbuf or None, error message or None, signals)."""
    signals = []
    loader = GdkPixbuf.PixbufLoader.new_with_type(FORMAT) if typed else GdkPixbuf.PixbufLoader()

    def size_prepared(_, w, h):
        signals.append(("size", w, h))
        if on_size:
            on_size(loader, w, h)

    loader.connect("size-prepared", size_prepared)
    loader.connect("area-prepared", lambda _: signals.append(("prepared",)))
    loader.connect("area-updated", lambda _, x, y, w, h: signals.append(("updated", x, y, w, h)))
    try:
        for i in range(0, len(data), chunk):
            loader.write(data[i:i + chunk])
        loader.close()
    except Exception as e:
        with contextlib.suppress(Exception):
            loader.close()
        return None, str(e), signals
    return loader.get_pixbuf(), None, signals


def words(message):
    """A message a person can act on: not empty, not gdk-pixbuf's stand-in for a silent module."""
    return bool(message) and "didn't give a reason" not in message and "Internal error" not in message


# ---- Groups --------------------------------------------------------------------------

def variant_files(run):
    """Hand-built files and rasconv's own, at every depth in both forms."""
    files = [(name, run.write(name + ".ras", data)) for name, data in hand_variants()]
    rnd = random.Random(3)
    w, h = 37, 9
    colour = bytes(rnd.randrange(256) for _ in range(3 * w * h))
    few = bytes(b for _ in range(w * h) for b in rnd.choice(((255, 0, 0), (0, 0x80, 255), (9, 9, 9))))
    grey = bytes(rnd.choice((0, 0x80, 77, 255)) for _ in range(w * h))
    sources = {"colour": b"P6\n%d %d\n255\n" % (w, h) + colour, "few": b"P6\n%d %d\n255\n" % (w, h) + few,
               "grey": b"P5\n%d %d\n255\n" % (w, h) + grey,
               "bw": b"P5\n%d %d\n255\n" % (w, h) + bytes(0 if g < 128 else 255 for g in grey)}
    for name, depths in (("colour", (24, 32)), ("few", (4, 8, 24)), ("grey", (8, 24, 32)), ("bw", (1, 4, 8))):
        pnm = run.write(name + (".ppm" if sources[name][:2] == b"P6" else ".pgm"), sources[name])
        for depth in depths:
            for rle in (False, True):
                tag = "rasconv-%s-d%d%s" % (name, depth, "-rle" if rle else "")
                ras = run.path(tag + ".ras")
                if run.check(run.rasconv_encode(pnm, ras, depth, rle), tag + ": rasconv encodes it"):
                    files.append((tag, ras))
    return files


def group_variants(run):
    GdkPixbuf, GLib = gdk()
    thumbnailer = shutil.which("gdk-pixbuf-thumbnailer")
    for name, ras in variant_files(run):
        ref = run.rasconv_decode(ras)
        if not run.check(ref is not None, name + ": rasconv decodes it"):
            continue
        w, h, _ = ref
        try:
            got = pixels_of(GdkPixbuf.Pixbuf.new_from_file(ras))
        except GLib.Error as e:
            got = str(e)
        run.check(got == ref, name + ": new_from_file gives rasconv's pixels (%s)"
                  % (got if isinstance(got, str) else ""))
        with open(ras, "rb") as f:
            data = f.read()
        pixbuf, error, signals = feed(GdkPixbuf, data, 1)
        run.check(pixbuf is not None and pixels_of(pixbuf) == ref,
                  name + ": a loader fed 1 byte at a time gives rasconv's pixels (%s)" % error)
        run.check(signals[:1] == [("size", w, h)] and signals.count(("prepared",)) == 1
                  and ("updated", 0, 0, w, h) in signals,
                  name + ": size, then prepared, then the whole area updated: %s" % signals[:3])
        fmt, fw, fh = GdkPixbuf.Pixbuf.get_file_info(ras)
        run.check(fmt is not None and fmt.get_name() == FORMAT and (fw, fh) == (w, h),
                  name + ": get_file_info says %s %dx%d" % (fmt and fmt.get_name(), fw, fh))
        if thumbnailer:
            png = run.path(name + ".thumb.png")
            r = run.call([thumbnailer, "-s", "128", ras, png], env=gdk_env(quiet=True))
            ok = r.returncode == 0 and os.path.exists(png)
            run.check(ok, name + ": gdk-pixbuf-thumbnailer makes a thumbnail (%s)" % r.stderr.decode().strip())
            if ok:
                thumb = GdkPixbuf.Pixbuf.new_from_file(png)
                run.check(max(thumb.get_width(), thumb.get_height()) <= 128, name + ": the thumbnail is at most 128")
                if max(w, h) <= 128 and (thumb.get_width(), thumb.get_height()) == (w, h):
                    run.check(pixels_of(thumb) == ref, name + ": the thumbnail has rasconv's pixels")
    # A scaled load asks for a size, and the module makes the pixbuf at that
    # size as the rows come: each pixel the mean of the block it covers.
    ras = run.path("rasconv-colour-d24-rle.ras")
    scaled = GdkPixbuf.Pixbuf.new_from_file_at_scale(ras, 18, -1, True)
    run.check((scaled.get_width(), scaled.get_height()) == (18, 4), "new_from_file_at_scale gives 18 x 4")
    run.check(pixels_of(scaled) == box_means(run.rasconv_decode(ras), 18, 4),
              "new_from_file_at_scale: each pixel the mean of its block of the file's pixels")
    # get_file_info's way of asking: a 0 x 0 answer to the size stops the load quietly.
    with open(ras, "rb") as f:
        data = f.read()
    pixbuf, error, signals = feed(GdkPixbuf, data, 5, on_size=lambda loader, w, h: loader.set_size(0, 0))
    run.check(error is None and pixbuf is None and signals == [("size", 37, 9)],
              "a 0 x 0 size stops the load without an error (%s, %s)" % (error, signals))
    # A large file arrives in many chunks before its rows are all there: the
    # size is known from the first chunk (get_file_info reads no further).
    big = run.path("big.ppm")
    with open(big, "wb") as f:
        f.write(b"P6\n640 480\n255\n" + bytes(random.Random(1).randrange(256) for _ in range(640 * 480 * 3)))
    run.rasconv_encode(big, run.path("big.ras"), 24, False)
    with open(run.path("big.ras"), "rb") as f:
        data = f.read()
    written = [0]
    sized_at = []
    loader = GdkPixbuf.PixbufLoader.new_with_type(FORMAT)
    loader.connect("size-prepared", lambda _, w, h: sized_at.append((w, h, written[0])))
    for i in range(0, len(data), 4096):
        written[0] = i + 4096
        loader.write(data[i:i + 4096])
    loader.close()
    run.check(sized_at == [(640, 480, 4096)] and pixels_of(loader.get_pixbuf())[:2] == (640, 480),
              "a 640 x 480 file in 4 KiB chunks: the size is known from the first chunk (%s)" % sized_at)
    # The early look at the header goes through the info JSON, which names
    # the temporary file: a long temporary folder makes it longer than 1 KiB.
    deep = os.path.join(os.environ["TMPDIR"], *(["d" * 200] * 6))
    os.makedirs(deep)
    r = run.call([shutil.which("gdk-pixbuf-thumbnailer"), "-s", "64", run.path("big.ras"), run.path("big.png")],
                 env=dict(gdk_env(quiet=True), TMPDIR=deep))
    run.check(r.returncode == 0, "a thumbnail with a %d-character temporary folder (%s)"
              % (len(deep), r.stderr.decode().strip()))
    shutil.rmtree(os.path.join(os.environ["TMPDIR"], "d" * 200))
    fmt, fw, fh = GdkPixbuf.Pixbuf.get_file_info(run.path("big.ras"))
    run.check((fw, fh) == (640, 480), "get_file_info on a 640 x 480 file")
    # Thumbnail sizes of a 640 x 480 photograph-like image (smooth, with
    # noise), 24-bit and 8-bit grey in byte runs, through the file and
    # through a loader fed in chunks; a size no smaller than the image is
    # left to gdk-pixbuf.
    rnd = random.Random(7)
    smooth = bytearray()
    for y in range(480):
        for x in range(640):
            smooth += bytes(((x + y + rnd.randrange(40)) % 256, (3 * x // 4 + rnd.randrange(9)) % 256,
                             (y // 2 + rnd.randrange(70)) % 256))
    run.write("sized.ppm", b"P6\n640 480\n255\n" + bytes(smooth))
    run.write("sized.pgm", b"P5\n640 480\n255\n" + bytes(smooth[0::3]))
    for depth in (24, 8):
        ras = run.path("sized-%d.ras" % depth)
        run.rasconv_encode(run.path("sized.ppm" if depth == 24 else "sized.pgm"), ras, depth, True)
        reference = run.rasconv_decode(ras)
        for w, h in ((64, 48), (101, 7), (640, 1)):
            at_size = GdkPixbuf.Pixbuf.new_from_file_at_scale(ras, w, h, False)
            run.check(pixels_of(at_size) == box_means(reference, w, h),
                      "%d-bit: a %d x %d load of a 640 x 480 file gives the block means" % (depth, w, h))
        with open(ras, "rb") as f:
            pixbuf, error, _ = feed(GdkPixbuf, f.read(), 4096, on_size=lambda loader, w, h: loader.set_size(32, 24))
        run.check(error is None and pixbuf is not None and pixels_of(pixbuf) == box_means(reference, 32, 24),
                  "%d-bit: a loader asked for 32 x 24 gives the block means (%s)" % (depth, error))
        larger = GdkPixbuf.Pixbuf.new_from_file_at_scale(ras, 1280, 960, False)
        run.check((larger.get_width(), larger.get_height()) == (1280, 960),
                  "%d-bit: a 1280 x 960 load of a 640 x 480 file" % depth)
    # No spool file is left behind by any of the loads above.
    left_behind(run)


def group_save(run):
    GdkPixbuf, GLib = gdk()
    fmt = next(f for f in GdkPixbuf.Pixbuf.get_formats() if f.get_name() == FORMAT)
    run.check(fmt.is_writable(), "the format is writable")
    run.check(fmt.is_save_option_supported("compression") and not fmt.is_save_option_supported("quality"),
              "is_save_option_supported: compression, not quality")
    run.check(fmt.get_license() == "MIT"
              and sorted(fmt.get_mime_types()) == ["image/x-cmu-raster", "image/x-sun-raster"],
              "licence and MIME types")
    rnd = random.Random(9)
    sources = []
    for name, w, h, pick in (
            ("photo", 41, 7, lambda: tuple(rnd.randrange(256) for _ in range(3))),
            ("few", 13, 5, lambda: rnd.choice(((255, 0, 0), (0, 0x80, 255), (0x80, 0x80, 0x80)))),
            ("grey", 9, 4, lambda: (lambda g: (g, g, g))(rnd.choice((0, 0x80, 200)))),
            ("bw", 17, 3, lambda: rnd.choice(((0, 0, 0), (255, 255, 255))))):
        rgb = b"".join(bytes(pick()) for _ in range(w * h))
        pixbuf = GdkPixbuf.Pixbuf.new_from_bytes(GLib.Bytes.new(rgb), GdkPixbuf.Colorspace.RGB, False, 8, w, h, 3 * w)
        sources.append((name, pixbuf, rgb))
    # An alpha channel is dropped; the colours stay as they are, even where the pixel is transparent.
    photo = sources[0][1]
    alpha = photo.add_alpha(False, 0, 0, 0)
    pixels = bytearray(alpha.get_pixels())
    for i in range(3, len(pixels), 8):
        pixels[i] = 0
    alpha = GdkPixbuf.Pixbuf.new_from_bytes(GLib.Bytes.new(bytes(pixels)), GdkPixbuf.Colorspace.RGB, True, 8,
                                            alpha.get_width(), alpha.get_height(), alpha.get_rowstride())
    sources.append(("alpha", alpha, sources[0][2]))
    # gdk-pixbuf pads rows to 4 bytes: 13 pixels of 3 bytes have a stride of 40.
    padded = GdkPixbuf.Pixbuf.new(GdkPixbuf.Colorspace.RGB, False, 8, 13, 5)
    sources[1][1].copy_area(0, 0, 13, 5, padded, 0, 0)
    sources.append(("padded", padded, sources[1][2]))
    rasttopnm = shutil.which("rasttopnm")
    for name, pixbuf, rgb in sources:
        w, h = pixbuf.get_width(), pixbuf.get_height()
        for keys, values, ftype in (([], [], 1), (["compression"], ["none"], 1), (["compression"], ["rle"], 2)):
            what = "%s saved %s" % (name, values[0] if values else "with no options")
            ras = run.path("saved-%s-%s.ras" % (name, values[0] if values else "default"))
            try:
                pixbuf.savev(ras, FORMAT, keys, values)
            except GLib.Error as e:
                run.check(False, what + ": " + str(e))
                continue
            with open(ras, "rb") as f:
                data = f.read()
            run.check(struct.unpack(">I", data[20:24])[0] == ftype, what + ": file type %d" % ftype)
            run.check(run.rasconv_decode(ras) == (w, h, rgb), what + ": rasconv reads the pixels back")
            if rasttopnm:
                r = run.call([rasttopnm, ras])
                run.check(r.returncode == 0 and parse_pnm(r.stdout) == (w, h, rgb),
                          what + ": rasttopnm reads the pixels back")
            ok, buffer = pixbuf.save_to_bufferv(FORMAT, keys, values)
            run.check(ok and bytes(buffer) == data, what + ": save_to_buffer gives the same bytes")
            back = GdkPixbuf.Pixbuf.new_from_file(ras)
            run.check(pixels_of(back) == (w, h, rgb), what + ": the module reads it back")
    for keys, values, expect in ((["quality"], ["90"], "quality"), (["compression"], ["zip"], "zip")):
        try:
            photo.savev(run.path("refused.ras"), FORMAT, keys, values)
            run.check(False, "option %s=%s is refused" % (keys[0], values[0]))
        except GLib.Error as e:
            run.check(expect in str(e) and words(str(e)),
                      "option %s=%s is refused in words: %s" % (keys[0], values[0], e))
    left_behind(run)


def hostile_files(run):
    rnd = random.Random(4)
    good = raster(16, 8, 8, bytes(rnd.randrange(256) for _ in range(128)))
    cases = [
        ("truncated", good[:32 + 70], "truncated"),
        ("header-cut", good[:20], "truncated"),
        ("huge", raster(65535, 65535, 32, b"\x00" * 64), "truncated"),
        ("wide", raster(0x7FFFFFFF, 2, 1, b"\x00" * 64), ""),
        ("depth16", raster(4, 4, 16, b"\x00" * 32), "depth 16"),
        ("no-pixels", raster(0, 4, 8, b""), "no pixels"),
        ("garbage", struct.pack(">I", MAGIC) + bytes(rnd.randrange(256) for _ in range(200)), ""),
        ("huge-map", raster(4, 4, 8, b"\x00" * 16, map_type=1, colour_map=b"\x01" * 5)[:28]
         + struct.pack(">I", 0x7FFFFFF0) + b"\x01" * 40, ""),
        ("not-raster", b"P6\n1 1\n255\n\x00\x00\x00" + bytes(40), "not a Sun raster"),
    ]
    # A real JPEG, from ImageMagick, handed to our module by name.
    convert = "/usr/bin/convert"
    if os.path.exists(convert):
        ppm = run.write("photo.ppm", b"P6\n8 8\n255\n" + bytes(rnd.randrange(256) for _ in range(192)))
        jpeg = run.path("photo.jpg")
        if run.check(run.call([convert, ppm, jpeg]).returncode == 0, "ImageMagick writes a JPEG"):
            with open(jpeg, "rb") as f:
                cases.append(("jpeg", f.read(), "not a Sun raster"))
    for i in range(40):
        # Random damage to a good file: either an error in words or a load, never a crash.
        data = bytearray(good)
        for _ in range(rnd.randrange(1, 6)):
            data[rnd.randrange(len(data))] = rnd.randrange(256)
        cases.append(("mutated-%d" % i, bytes(data[:rnd.randrange(8, len(data) + 1)]), None))
    return cases


def group_hostile(run):
    GdkPixbuf, GLib = gdk()
    thumbnailer = shutil.which("gdk-pixbuf-thumbnailer")
    spool_bounds(run, GdkPixbuf)
    for name, data, expect in hostile_files(run):
        ras = run.write(name + ".ras", data)
        ref = run.rasconv_decode(ras)
        if expect == "not a Sun raster":
            # Other formats are gdk-pixbuf's to sniff (JPEG is built in): only
            # a loader told the data is ours meets it, and must refuse it.
            fmt = GdkPixbuf.Pixbuf.get_file_info(ras)[0]
            run.check(fmt is None or fmt.get_name() != FORMAT, name + ": not sniffed as ours")
            pixbuf, error, _ = feed(GdkPixbuf, data, 1)
            run.check(pixbuf is None and words(error) and expect in error,
                      name + ": a loader for our format refuses it in words (%s)" % error)
            continue
        try:
            got, error = pixels_of(GdkPixbuf.Pixbuf.new_from_file(ras)), None
        except GLib.Error as e:
            got, error = None, str(e)
        if expect is None and ref is not None:
            # A mutation rasconv still reads must read the same here.
            run.check(got == ref, name + ": loads as rasconv reads it (%s)" % error)
        else:
            run.check(got is None and words(error) and (expect is None or expect in error),
                      name + ": new_from_file refuses it in words (%s)" % error)
        pixbuf, error, _ = feed(GdkPixbuf, data, 1)
        if expect is None and ref is not None:
            run.check(pixbuf is not None and pixels_of(pixbuf) == ref, name + ": the loader reads it as rasconv does")
        else:
            run.check(pixbuf is None and words(error) and (expect is None or expect in error),
                      name + ": a loader fed 1 byte at a time refuses it in words (%s)" % error)
        fmt, fw, fh = GdkPixbuf.Pixbuf.get_file_info(ras)
        run.check(fmt is None or (fw > 0 and fh > 0), name + ": get_file_info never says 0 x 0")
        if thumbnailer:
            r = run.call([thumbnailer, "-s", "128", ras, run.path(name + ".png")], env=gdk_env(quiet=True))
            run.check(r.returncode >= 0 and (r.returncode == 0) == (ref is not None and expect is None),
                      name + ": the thumbnailer exits %d, no crash (%s)" % (r.returncode, r.stderr.decode().strip()))
    left_behind(run)


def spools():
    """The loader's temporary files open in this process: (size, mode) of each,
    however many descriptors reach it.  The host library keeps them in the
    temporary folder without a name (an O_TMPFILE file, or one unlinked at
    once)."""
    found = {}
    folder = os.path.realpath(os.environ["TMPDIR"])
    for fd in os.listdir("/proc/self/fd"):
        with contextlib.suppress(OSError):
            link = os.readlink("/proc/self/fd/" + fd)
            if link.startswith(folder + "/") and link.endswith(" (deleted)"):
                st = os.stat("/proc/self/fd/" + fd)
                found[(st.st_dev, st.st_ino)] = (st.st_size, st.st_mode & 0o777)
    return list(found.values())


def left_behind(run):
    """No temporary file of ours is left in the folder, and none is open."""
    left = glob.glob(os.path.join(os.environ["TMPDIR"], "rasfilter-*")) + spools()
    run.check(not left, "no temporary files left: %s" % left)


def spool_bounds(run, GdkPixbuf):
    """A loader keeps no more than a file of the header's size can hold."""
    rnd = random.Random(8)
    rows = bytes(rnd.randrange(256) for _ in range(16 * 8))
    good = run.write("bounded.ras", raster(16, 8, 8, rows))
    ref = run.rasconv_decode(good)
    junk = bytes(64 * 1024)
    for name, head, expect in (("trailing data", raster(16, 8, 8, rows), None),
                               ("a header over the guard", raster(65535, 65535, 32, rows), "truncated")):
        loader = GdkPixbuf.PixbufLoader.new_with_type(FORMAT)
        loader.write(head)
        for _ in range(128):
            loader.write(junk)
        # The spool is open, private, already without a name in the folder,
        # and holds at most the header, the largest colour map allowance and
        # twice the rows (byte runs at their worst).
        open_spools = spools()
        run.check(len(open_spools) == 1 and open_spools[0][1] == 0o600, "%s: one spool of mode 0600" % name)
        run.check(not glob.glob(os.path.join(os.environ["TMPDIR"], "rasfilter-*")), name + ": the spool has no name")
        kept = open_spools[0][0] if open_spools else None
        run.check(kept is not None and kept <= 1024 * 1024 + 2 * len(head),
                  "%s: 8 MiB more are not kept (the spool holds %s bytes)" % (name, kept))
        try:
            loader.close()
            got, error = pixels_of(loader.get_pixbuf()), None
        except Exception as e:
            got, error = None, str(e)
        if expect is None:
            run.check(got == ref, name + ": the image loads")
        else:
            run.check(got is None and expect in (error or ""), name + ": refused in words (%s)" % error)
    left_behind(run)


def group_corpus(run):
    """Every .ras file the interoperability test makes, read as rasconv reads it."""
    GdkPixbuf, GLib = gdk()
    sys.path.insert(0, os.path.dirname(run.args.interop_test))
    import interop_test
    corpus = os.path.join(run.work, "corpus")
    os.makedirs(corpus, exist_ok=True)
    sources = interop_test.synthetic_sources((1, 3, 7, 16, 17, 37, 38)) + interop_test.photo_sources(run.args.photo)
    for peer in (interop_test.netpbm, interop_test.imagemagick, interop_test.pillow):
        maker = interop_test.Run(run.args.rasconv, corpus)
        # The interoperability test reports on the peers; here only its files matter.
        with contextlib.redirect_stdout(io.StringIO()):
            peer(maker, sources)
    files = sorted(glob.glob(os.path.join(corpus, "*.ras")))
    run.check(len(files) > 100, "the corpus has %d files" % len(files))
    for ras in files:
        name = os.path.basename(ras)
        ref = run.rasconv_decode(ras)
        try:
            got = pixels_of(GdkPixbuf.Pixbuf.new_from_file(ras))
        except GLib.Error as e:
            got = None if ref is None else str(e)
        run.check(got == ref, name + ": the module reads it as rasconv does")
        with open(ras, "rb") as f:
            data = f.read()
        pixbuf, error, _ = feed(GdkPixbuf, data, 97)
        run.check((pixels_of(pixbuf) if pixbuf else None) == ref, name + ": so does a loader fed 97-byte chunks")


def group_native(run):
    """The C test: no GError at all, failing save callbacks, six threads at once."""
    good = [ras for _, ras in variant_files(run)]
    # Files that are not raster files at all are other modules' to read (JPEG is built in).
    hostile = [run.write(name + ".hostile.ras", data) for name, data, expect in hostile_files(run)
               if expect is not None and expect != "not a Sun raster"]
    # Built with the module's sanitizer (if any) itself: no runtime to preload.
    r = subprocess.run([run.args.c_test, "--good"] + good + ["--hostile"] + hostile,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    sys.stdout.write(r.stdout.decode(errors="replace"))
    run.check(r.returncode == 0, "loader_c_test exits %d" % r.returncode)
    left_behind(run)


def group_eog(run):
    """eog, the image viewer, opens a byte-run raster file: its window shows the
    picture pixel for pixel (at 100 %), as scripts/screenshot-eog takes it."""
    GdkPixbuf, GLib = gdk()
    for tool in ("Xvfb", "eog", "import", "xwininfo", "dbus-run-session"):
        if not shutil.which(tool):
            print("skipped: %s is not installed" % tool)
            return SKIP
    w, h = 320, 200
    rnd = random.Random(11)
    rgb = bytes(v for y in range(h) for x in range(w)
                for v in ((x * 255 // w) ^ rnd.randrange(32), (y * 255 // h) ^ rnd.randrange(32), (x * y) & 255))
    ppm = run.write("picture.ppm", b"P6\n%d %d\n255\n" % (w, h) + rgb)
    ras = run.path("picture.ras")
    run.rasconv_encode(ppm, ras, 24, True)
    # A band across the middle of the picture, looked for in the screen.
    band = [rgb[3 * (y * w + 40):3 * (y * w + 280)] for y in range(80, 120)]
    found = False
    for attempt in range(3):
        shot = run.path("screen-%d.png" % attempt)
        r = run.call([run.args.screenshot, "--picture", ras, run.args.build, shot])
        if r.returncode != 0:
            print(r.stderr.decode(errors="replace"))
            continue
        sw, sh, screen = pixels_of(GdkPixbuf.Pixbuf.new_from_file(shot))
        rows = [screen[3 * sw * y:3 * sw * (y + 1)] for y in range(sh)]
        for y in range(sh - len(band)):
            at = rows[y].find(band[0])
            if at >= 0 and at % 3 == 0 and all(rows[y + i][at:at + len(b)] == b for i, b in enumerate(band)):
                found = True
                break
        if found:
            break
    run.check(found, "eog's window shows the picture")
    return 0


def group_installed(run):
    """The module as installed: gdk-pixbuf finds it through GDK_PIXBUF_MODULEDIR
    alone, and the .thumbnailer entry's command, run as the desktop's
    thumbnail factory runs it, makes a thumbnail of every variant."""
    make_cache(run, None, moduledir=run.args.moduledir)
    GdkPixbuf, GLib = gdk()
    with open(run.args.thumbnailer_entry) as f:
        entry = dict(line.strip().split("=", 1) for line in f if "=" in line)
    run.check(entry.get("MimeType") == "image/x-sun-raster;image/x-cmu-raster;", "the entry's MIME types")
    command = entry["Exec"].split()
    for name, ras in variant_files(run):
        ref = run.rasconv_decode(ras)
        png = run.path(name + ".thumb.png")
        fields = {"%s": "128", "%u": "file://" + urllib.request.pathname2url(os.path.abspath(ras)), "%o": png}
        r = run.call([fields.get(word, word) for word in command], env=gdk_env(quiet=True))
        ok = run.check(r.returncode == 0, name + ": the installed module makes a thumbnail (%s)"
                       % r.stderr.decode().strip())
        if ok and ref is not None and max(ref[0], ref[1]) <= 128:
            thumb = GdkPixbuf.Pixbuf.new_from_file(png)
            if (thumb.get_width(), thumb.get_height()) == ref[:2]:
                run.check(pixels_of(thumb) == ref, name + ": the thumbnail has rasconv's pixels")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--group", required=True,
                        choices=("variants", "save", "hostile", "corpus", "native", "eog", "installed"))
    parser.add_argument("--module", help="the built module")
    parser.add_argument("--moduledir", help="an installed module folder (group installed)")
    parser.add_argument("--thumbnailer-entry", help="the installed .thumbnailer file (group installed)")
    parser.add_argument("--query-loaders", required=True)
    parser.add_argument("--rasconv", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--interop-test", default="")
    parser.add_argument("--c-test", default="", help="loader_c_test (group native)")
    parser.add_argument("--screenshot", default="", help="scripts/screenshot-eog (group eog)")
    parser.add_argument("--build", default="", help="the build folder (group eog)")
    parser.add_argument("--photo", default="")
    args = parser.parse_args()
    args.work = os.path.join(args.work, args.group)
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    # A private temporary folder shows whether a load or save leaves files behind.
    tmp = os.path.join(args.work, "tmp")
    os.makedirs(tmp)
    os.environ["TMPDIR"] = tmp
    # A module that fails without a GError makes gdk-pixbuf warn: fatal here.
    os.environ["G_DEBUG"] = "fatal-warnings"
    run = Run(args)
    if args.group != "installed":
        make_cache(run, args.module)
    status = {"variants": group_variants, "save": group_save, "hostile": group_hostile, "corpus": group_corpus,
              "native": group_native, "eog": group_eog, "installed": group_installed}[args.group](run)
    if status == SKIP:
        return SKIP
    print("gdk-pixbuf %s: %d checks, %d failed" % (args.group, run.checks, len(run.failures)))
    if not run.failures:
        shutil.rmtree(args.work, ignore_errors=True)
    return 1 if run.failures else 0


if __name__ == "__main__":
    sys.exit(main())
