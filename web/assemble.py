#!/usr/bin/env python3
"""Makes the page one file: index.html with its style, its scripts and the
converter's module written into it, so that it works opened from the disk,
where a browser fetches nothing beside it."""
import pathlib
import re
import sys


def inline(text: str) -> str:
    # Inside a script element the HTML parser ends the element at "</script"
    # and changes state at "<!--"; in JavaScript "<\/" and "<\!" mean the same.
    return re.sub(r"</(script)", r"<\\/\1", text, flags=re.IGNORECASE).replace("<!--", "<\\!--")


def main() -> int:
    module, source, out = (pathlib.Path(a) for a in sys.argv[1:4])
    pieces = {
        "rasconv.js": module.read_text(encoding="utf-8"),
        "worker.js": (source / "worker.js").read_text(encoding="utf-8"),
        "rasfilter.js": (source / "rasfilter.js").read_text(encoding="utf-8"),
        "page.js": (source / "page.js").read_text(encoding="utf-8"),
        "page.css": (source / "page.css").read_text(encoding="utf-8"),
    }
    page = (source / "index.html").read_text(encoding="utf-8")
    for name, text in pieces.items():
        marker = "/*@@" + name + "@@*/"
        if marker not in page:
            print(f"assemble: {marker} is missing from index.html", file=sys.stderr)
            return 1
        page = page.replace(marker, inline(text) if name.endswith(".js") else text)
    out.parent.mkdir(parents=True, exist_ok=True)
    out.write_text(page, encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main())
