"""A generated section of a Markdown document, between two marker lines, so
each benchmark report rewrites its own part of docs/performance.md and
leaves the prose and the other reports' sections as they are."""
import os


def replace_section(path, begin, end, lines):
    """Writes lines (which start with begin and end with end) in place of the
    section between begin and end in the document at path, or appends them
    when the document has no such section yet."""
    text = open(path).read() if os.path.exists(path) else "# Performance\n"
    if begin in text and end in text:
        head, rest = text.split(begin, 1)
        text = head + "\n".join(lines) + rest.split(end, 1)[1]
    else:
        text = text.rstrip("\n") + "\n\n" + "\n".join(lines) + "\n"
    with open(path, "w") as f:
        f.write(text)
