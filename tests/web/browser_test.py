#!/usr/bin/env python3
"""The web page in a real browser: headless Chromium opens build/web/index.html
from the disk and is driven through its DevTools protocol.  Over a corpus of
raster files written by rasconv and by hand, the page's decode gives rasconv's
pixels, its encode rasconv's bytes and its check rasconv's JSON; a file given
to the page's file input appears on a canvas with its pixels; hostile files
give errors with codes and the page keeps working; and no request leaves the
page.  Also logs the page's decode time against the native rasconv's.

Skips, saying so, where Chromium or python3-websocket is missing.

usage: browser_test.py RASCONV PAGE [--screenshot PNG]
"""
import base64
import hashlib
import json
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "support"))
import rasterfile  # noqa: E402

try:
    import websocket  # python3-websocket
except ImportError:
    websocket = None


def find_chromium():
    named = os.environ.get("RASFILTER_CHROMIUM")
    if named:
        return named
    for name in ("chromium", "chromium-browser", "google-chrome", "google-chrome-stable"):
        found = shutil.which(name)
        if found:
            return found
    return None


class Browser:
    """One headless Chromium with one page, spoken to over its DevTools socket."""

    def __init__(self, chromium, profile):
        args = [
            chromium, "--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--remote-debugging-port=0", "--user-data-dir=" + str(profile), "about:blank",
        ]
        # Chromium will not start as root without it; users are not root.
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            args.insert(1, "--no-sandbox")
        # A session of its own, so that closing ends Chromium's helper
        # processes too, which otherwise go on writing to the profile.
        self.process = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                        start_new_session=True)
        port_file = pathlib.Path(profile) / "DevToolsActivePort"
        deadline = time.time() + 30
        while not port_file.exists() or not port_file.read_text().strip():
            if time.time() > deadline or self.process.poll() is not None:
                raise RuntimeError("Chromium did not start")
            time.sleep(0.05)
        port = port_file.read_text().split()[0]
        targets = json.load(urllib.request.urlopen("http://127.0.0.1:%s/json" % port))
        page = next(t for t in targets if t["type"] == "page")
        self.socket = websocket.create_connection(page["webSocketDebuggerUrl"], timeout=300,
                                                  suppress_origin=True)
        self.next_id = 0
        self.requests = []
        self.send("Network.enable")
        self.send("Page.enable")
        self.send("Runtime.enable")

    def send(self, method, **params):
        self.next_id += 1
        self.socket.send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        while True:
            message = json.loads(self.socket.recv())
            if message.get("method") == "Network.requestWillBeSent":
                self.requests.append(message["params"]["request"]["url"])
            if message.get("id") == self.next_id:
                if "error" in message:
                    raise RuntimeError("%s: %s" % (method, message["error"]))
                return message["result"]

    def evaluate(self, expression):
        """The value of an expression, awaited if it is a promise."""
        result = self.send("Runtime.evaluate", expression=expression, awaitPromise=True, returnByValue=True)
        if "exceptionDetails" in result:
            details = result["exceptionDetails"]
            raise RuntimeError(details.get("exception", {}).get("description") or details.get("text"))
        return result["result"].get("value")

    def close(self):
        try:
            self.socket.close()
        finally:
            try:
                os.killpg(self.process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.process.wait()


# Helpers the tests evaluate in the page: bytes cross the socket as base64,
# images as digests of their pixels.
PAGE_HELPERS = r"""
window.testing = {
  bytes(text) { return Uint8Array.from(atob(text), (c) => c.charCodeAt(0)); },
  text(bytes) { let s = ""; for (let i = 0; i < bytes.length; i += 32768) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 32768)); return btoa(s); },
  async digest(bytes) { return Array.from(new Uint8Array(await crypto.subtle.digest("SHA-256", bytes)), (b) => b.toString(16).padStart(2, "0")).join(""); },
};
true
"""


def rgba_digest(rgba):
    return hashlib.sha256(bytes(rgba)).hexdigest()


def netpbm_rgba(data):
    """Red, green, blue, alpha of a P5, P6 or P7 file rasconv wrote."""
    fields, at = [], 0
    magic = data[:2]
    wanted = 4 if magic != b"P7" else None

    def word():
        nonlocal at
        while data[at:at + 1].isspace():
            at += 1
        start = at
        while not data[at:at + 1].isspace():
            at += 1
        return data[start:at].decode()

    word()
    if magic == b"P7":
        header = {}
        while True:
            key = word()
            if key == "ENDHDR":
                break
            header[key] = word()
        width, height, depth, maxval = (int(header[k]) for k in ("WIDTH", "HEIGHT", "DEPTH", "MAXVAL"))
    else:
        while len(fields) < wanted - 1:
            fields.append(int(word()))
        width, height, maxval = fields
        depth = 3 if magic == b"P6" else 1
    samples = data[at + 1:]
    out = bytearray(width * height * 4)
    for p in range(width * height):
        pixel = samples[p * depth:(p + 1) * depth]
        scaled = [round(v * 255 / maxval) if maxval != 255 else v for v in pixel]
        if depth >= 3:
            rgb = scaled[:3]
        else:
            rgb = [scaled[0]] * 3
        alpha = scaled[-1] if depth in (2, 4) else 255
        out[p * 4:p * 4 + 4] = bytes(rgb + [alpha])
    return width, height, bytes(out)


class Run:
    def __init__(self, rasconv, work):
        self.rasconv, self.work = rasconv, work
        self.failures = 0
        self.passed = 0

    def check(self, ok, what):
        if ok:
            self.passed += 1
        else:
            self.failures += 1
            print("FAIL:", what)

    def native(self, *args):
        return subprocess.run([self.rasconv, *args], capture_output=True)


def corpus(run):
    """Raster files of every variant: written by rasconv from small images, and
    built by hand where rasconv writes no such file."""
    files = {}
    w, h = 37, 23
    rgb = bytes((x * 7 + y * 3) % 256 if c == 0 else (x * y) % 256 if c == 1 else (x ^ y) * 5 % 256
                for y in range(h) for x in range(w) for c in range(3))
    photo = run.work / "colour.ppm"
    photo.write_bytes(b"P6\n%d %d\n255\n" % (w, h) + rgb)
    for depth in (1, 4, 8, 24, 32):
        for rle in (False, True):
            out = run.work / ("written-%d%s.ras" % (depth, "-rle" if rle else ""))
            args = ["encode", "--force", "--depth", str(depth), "--quantize"] + (["--rle"] if rle else [])
            result = run.native(*args, str(photo), str(out))
            run.check(result.returncode == 0, "native encode at %d bits: %s" % (depth, result.stderr))
            files[out.name] = out.read_bytes()
    mapped = bytes(range(0, 256, 1)) * 3
    files["mapped-8.ras"] = rasterfile.raster(6, 3, 8, bytes(range(0, 108, 6)), 1, 1, mapped)
    files["type3-24.ras"] = rasterfile.raster(2, 2, 24, bytes(range(12)), 3)
    files["bw-map-1.ras"] = rasterfile.raster(9, 2, 1, b"\xa5\x80\x5a\x00", 1, 1, b"\x10\xf0\x20\xe0\x30\xd0")
    return files


HOSTILE = {
    "text.ras": b"this is not a raster file at all",
    "huge-header.ras": rasterfile.header(65535, 65535, 24, 0, 1, 0, 0),
    "cut-header.ras": rasterfile.header(10, 10, 8, 100, 1, 0, 0)[:20],
    "lone-escape.ras": rasterfile.raster(4, 4, 8, b"\x01\x02\x80", 2),
    "map-past-file.ras": rasterfile.header(4, 4, 8, 16, 1, 1, 768) + b"\x00" * 40,
}


def main(argv):
    if len(argv) < 3:
        print(__doc__)
        return 2
    rasconv, page = argv[1], pathlib.Path(argv[2]).resolve()
    screenshot = argv[argv.index("--screenshot") + 1] if "--screenshot" in argv else None
    chromium = find_chromium()
    if chromium is None:
        print("web page tests: skipped: no Chromium found (install chromium, or set RASFILTER_CHROMIUM)")
        return 0
    if websocket is None:
        print("web page tests: skipped: python3-websocket is not installed")
        return 0
    if not page.exists():
        print("web page tests: %s is missing: run scripts/web first" % page)
        return 1

    with tempfile.TemporaryDirectory(prefix="rasfilter-web-") as scratch:
        work = pathlib.Path(scratch)
        run = Run(rasconv, work)
        browser = Browser(chromium, work / "profile")
        try:
            browser.send("Page.navigate", url=page.as_uri())
            deadline = time.time() + 60
            while browser.evaluate("document.body && document.body.dataset.ready === 'true'") is not True:
                if time.time() > deadline:
                    raise RuntimeError("the page never said it was ready")
                time.sleep(0.1)
            browser.evaluate(PAGE_HELPERS)

            files = corpus(run)
            for name, data in files.items():
                path = work / name
                path.write_bytes(data)
                # decode: rasconv's pixels
                native = run.native("decode", str(path), str(work / "native.pam"))
                run.check(native.returncode == 0, "native decode of %s: %s" % (name, native.stderr))
                width, height, rgba = netpbm_rgba((work / "native.pam").read_bytes())
                got = browser.evaluate(
                    "rasfilter.decode(testing.bytes(%s)).then(async (d) => ({w: d.width, h: d.height, "
                    "digest: await testing.digest(d.rgba), ok: d.rgba instanceof Uint8ClampedArray, "
                    "info: d.info}))" % json.dumps(base64.b64encode(data).decode()))
                run.check((got["w"], got["h"]) == (width, height) and got["ok"] and got["digest"] == rgba_digest(rgba),
                          "decode of %s gives rasconv's pixels" % name)
                run.check(got["info"].get("width") == width, "decode of %s gives info: %s" % (name, got["info"]))
                # check: rasconv's JSON
                native_check = json.loads(run.native("check", "--json", str(path)).stdout)
                page_check = browser.evaluate("rasfilter.check(testing.bytes(%s))"
                                              % json.dumps(base64.b64encode(data).decode()))
                native_check.pop("file", None)
                page_check.pop("file", None)
                run.check(page_check == native_check, "check of %s: %s against %s" % (name, page_check, native_check))

            # encode: rasconv's bytes for the same image and options
            source = work / "colour.ppm"
            _, _, rgba = netpbm_rgba(source.read_bytes())
            image = "{width: 37, height: 23, rgba: new Uint8ClampedArray(testing.bytes(%s))}" % json.dumps(
                base64.b64encode(rgba).decode())
            for depth, rle in ((0, False), (0, True), (8, True), (4, False), (1, True), (32, False)):
                args = ["encode", "--force"] + (["--depth", str(depth), "--quantize"] if depth else []) + (
                    ["--rle"] if rle else [])
                native = run.native(*args, str(source), str(work / "native.ras"))
                run.check(native.returncode == 0, "native encode: %s" % native.stderr)
                options = json.dumps({"depth": depth, "rle": rle, "quantize": bool(depth)})
                got = browser.evaluate("rasfilter.encode(%s, %s).then(testing.text)" % (image, options))
                run.check(base64.b64decode(got) == (work / "native.ras").read_bytes(),
                          "encode at depth %d, byte-run %s gives rasconv's bytes" % (depth, rle))

            # hostile files: an error with a code, and the page keeps working
            for name, data in HOSTILE.items():
                got = browser.evaluate(
                    "rasfilter.decode(testing.bytes(%s), %s).then(() => null, (e) => ({message: e.message, "
                    "code: e.code, isError: e instanceof Error}))"
                    % (json.dumps(base64.b64encode(data).decode()), json.dumps(name)))
                run.check(got is not None and got["isError"] and got["message"] and
                          re.fullmatch(r"[a-z]+(-[a-z]+)+", got["code"] or "") is not None,
                          "%s is refused with an error and a code: %s" % (name, got))
                if name == "text.ras" and got:
                    run.check(got["code"] == "not-raster", "text.ras: the code is not-raster: %s" % got["code"])
                if got:
                    run.check("--" not in got["message"], "%s: no option names in %r" % (name, got["message"]))
                again = browser.evaluate("rasfilter.decode(testing.bytes(%s)).then((d) => d.width)"
                                         % json.dumps(base64.b64encode(files["written-8.ras"]).decode()))
                run.check(again == 37, "the page still decodes after %s" % name)

            # the file input: a chosen file appears on a canvas with its pixels
            chosen = work / "chosen.ras"
            chosen.write_bytes(files["written-24-rle.ras"])
            if screenshot:
                browser.send("Emulation.setDeviceMetricsOverride", width=1000, height=1400, deviceScaleFactor=1,
                             mobile=False)
                photo = photo_raster(run, work)
                if photo is not None:
                    chosen = photo
            root = browser.send("DOM.getDocument")["root"]["nodeId"]
            node = browser.send("DOM.querySelector", nodeId=root, selector="#files")["nodeId"]
            browser.send("DOM.setFileInputFiles", nodeId=node, files=[str(chosen)])
            deadline = time.time() + 30
            while not browser.evaluate("!!document.querySelector('.card canvas') && "
                                       "!!document.querySelector('.card pre.info')"):
                if time.time() > deadline:
                    break
                time.sleep(0.1)
            shown = browser.evaluate(
                "(async () => { const c = document.querySelector('.card canvas'); if (!c) return null;"
                "const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;"
                "return {w: c.width, h: c.height, digest: await testing.digest(d)}; })()")
            run.native("decode", str(chosen), str(work / "chosen.pam"))
            width, height, rgba = netpbm_rgba((work / "chosen.pam").read_bytes())
            run.check(shown is not None and shown["digest"] == rgba_digest(rgba) and shown["w"] == width,
                      "a chosen file is shown on a canvas with its pixels: %s" % shown)
            if screenshot:
                shot = browser.send("Page.captureScreenshot", format="png")
                pathlib.Path(screenshot).write_bytes(base64.b64decode(shot["data"]))

            # speed: a 4096 x 4096 byte-run photograph in the page and natively
            big = make_big_photo(run, work)
            if big is not None:
                # The best of three, each side: the machine is shared.
                times = []
                for _ in range(3):
                    started = time.perf_counter()
                    run.native("decode", str(big), str(work / "big.pam"))
                    times.append(time.perf_counter() - started)
                native_ms = min(times) * 1000
                browser.evaluate("window.big = testing.bytes(%s); true"
                                 % json.dumps(base64.b64encode(big.read_bytes()).decode()))
                page_ms = browser.evaluate(
                    "(async () => { await rasfilter.decode(big); let best = Infinity;"
                    "for (let i = 0; i < 3; i++) { const t = performance.now(); await rasfilter.decode(big);"
                    "best = Math.min(best, performance.now() - t); } return best; })()")
                print("web page: decode of a 4096 x 4096 byte-run photograph to pixels: %.0f ms in the page, "
                      "%.0f ms for the native rasconv decode to a file: %.2f x" % (page_ms, native_ms, page_ms / native_ms))

            outside = [u for u in browser.requests if not u.startswith(("file:", "blob:", "data:"))]
            run.check(not outside and all(u == page.as_uri() for u in browser.requests if u.startswith("file:")),
                      "no request leaves the page: %s" % browser.requests)
        finally:
            browser.close()
        print("web page: %d passed, %d failed" % (run.passed, run.failures))
        return 1 if run.failures else 0


def photo_raster(run, work):
    """A byte-run raster file of the benchmark photograph, where it is there."""
    root = pathlib.Path(__file__).resolve().parents[2]
    photos = sorted((root / "build" / "bench-data").glob("**/astronaut.png"))
    if not photos:
        print("web page: no photograph (scripts/bench-data --photo makes them)")
        return None
    small = work / "astronaut.ras"
    run.native("encode", "--force", "--rle", str(photos[0]), str(small))
    return small


def make_big_photo(run, work):
    """A 4096 x 4096 byte-run raster file of a real photograph, where the
    benchmark photographs are there."""
    small = photo_raster(run, work)
    if small is None:
        return None
    # Tiled to 4096 x 4096 with the host's own PNM: 8 x 8 copies of 512 x 512.
    run.native("decode", str(small), str(work / "photo.ppm"))
    width, height, rgba = netpbm_rgba((work / "photo.ppm").read_bytes())
    row_tiles, out = 4096 // width, bytearray()
    rgb = bytes(b for i, b in enumerate(rgba) if i % 4 != 3)
    for y in range(4096):
        row = rgb[(y % height) * width * 3:(y % height + 1) * width * 3]
        out += row * row_tiles
    big_ppm = work / "big.ppm"
    big_ppm.write_bytes(b"P6\n4096 4096\n255\n" + bytes(out))
    big = work / "big.ras"
    run.native("encode", "--force", "--rle", str(big_ppm), str(big))
    return big


if __name__ == "__main__":
    sys.exit(main(sys.argv))
